/*
 * Builds a serial device dialog in two steps. The constructor titles it, places the switch and
 * creates the info list and port lamp. The window then adds its settings to layout(), and finish()
 * appends the list, lamp and protocol button beneath them. show() later fills the value column and
 * colours the lamp. The protocol button and the Ctrl+P action call the same function.
 */
#include "common/ui/devicepanel.h"

#include "common/ui/lamp.h"
#include "common/ui/protocolwindow.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace polvane {

DevicePanel::DevicePanel(QDialog *dialog, const QString &title, QCheckBox *checkOff, const QStringList &rowLabels,
                         const std::function<void()> &showProtocol)
    : m_dialog(dialog), m_layout(new QVBoxLayout(dialog)), m_showProtocol(showProtocol)
{
    dialog->setWindowTitle(title);
    // A small dialog: no minimise or maximise buttons.
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_layout->addWidget(checkOff);

    m_info = new QTreeWidget(dialog);
    m_info->setObjectName(QStringLiteral("ListInfo"));
    m_info->setColumnCount(2);
    m_info->setHeaderHidden(true);
    m_info->setRootIsDecorated(false);
    m_info->setSelectionMode(QAbstractItemView::NoSelection);
    for (const QString &label : rowLabels)
        new QTreeWidgetItem(m_info, {label, QString()});
    m_info->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_info->header()->setStretchLastSection(true);
    // Long device paths keep both ends; the whole path is the tooltip.
    m_info->setTextElideMode(Qt::ElideMiddle);
    // Every row gets the first row's height; e.g. 4 labels of 18 px with a 1 px frame give 72 + 2
    // + 4 = 78. With no labels only the frame allowance remains.
    m_info->setFixedHeight(m_info->sizeHintForRow(0) * int(rowLabels.size()) + 2 * m_info->frameWidth() + 4);

    // Created red, as for a closed port, but placed in the layout only by finish().
    m_lamp = new TLamp(dialog, QSize(14, 14), TLamp::Shape::Round, LampRed());
    m_lamp->setObjectName(QStringLiteral("ShapeCom"));
    m_lamp->setToolTip(QStringLiteral("Com-порт"));
}

DevicePanel::~DevicePanel() = default;

void DevicePanel::finish()
{
    auto *protocolButton = new QPushButton(QStringLiteral("Протокол"), m_dialog);
    AddProtocolAction(m_dialog, m_showProtocol);
    QObject::connect(protocolButton, &QPushButton::clicked, m_dialog, m_showProtocol);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_lamp);
    bottom->addStretch();
    bottom->addWidget(protocolButton);
    // Added here, not in the constructor, so the list follows the settings the window inserted in
    // between.
    m_layout->addWidget(m_info);
    m_layout->addLayout(bottom);
}

void DevicePanel::show(const QStringList &values, bool portOpen)
{
    // Stops at whichever runs out first, so extra values are dropped.
    for (int row = 0; row < values.size() && row < m_info->topLevelItemCount(); ++row) {
        m_info->topLevelItem(row)->setText(1, values[row]);
        m_info->topLevelItem(row)->setToolTip(1, values[row]);
    }
    m_lamp->SetColor(portOpen ? LampGreen() : LampRed());
}

QString DevicePanel::value(int row) const
{
    // A row out of range gives a null item, hence the empty string.
    const QTreeWidgetItem *item = m_info->topLevelItem(row);
    return item ? item->text(1) : QString();
}

QString DevicePanel::toolTip(int row) const
{
    const QTreeWidgetItem *item = m_info->topLevelItem(row);
    return item ? item->toolTip(1) : QString();
}

} // namespace polvane
