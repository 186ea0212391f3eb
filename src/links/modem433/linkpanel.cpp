#include "links/modem433/linkpanel.h"

#include "common/ui/lamp.h"
#include "links/modem433/linkcore.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace polvane {

LinkPanel::LinkPanel(QDialog *dialog, const QString &title, QCheckBox *checkOff,
                     const std::function<void()> &showProtocol)
    : m_dialog(dialog), m_layout(new QVBoxLayout(dialog)), m_showProtocol(showProtocol)
{
    dialog->setWindowTitle(title);
    // A small dialog: no minimise or maximise buttons.
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_layout->addWidget(checkOff);

    m_info = new QTreeWidget(dialog);
    m_info->setColumnCount(2);
    m_info->setHeaderHidden(true);
    m_info->setRootIsDecorated(false);
    m_info->setSelectionMode(QAbstractItemView::NoSelection);
    for (const char *label : {"номер", "версия ПО", "режим", "Com-порт"})
        new QTreeWidgetItem(m_info, {QString::fromUtf8(label), QString()});
    m_info->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_info->header()->setStretchLastSection(true);
    // Long device paths keep both ends; the whole path is the tooltip.
    m_info->setTextElideMode(Qt::ElideMiddle);
    m_info->setFixedHeight(m_info->sizeHintForRow(0) * 4 + 2 * m_info->frameWidth() + 4);

    m_lamp = new TLamp(dialog, QSize(14, 14));
    m_lamp->setToolTip(QStringLiteral("Com-порт"));
}

void LinkPanel::finish()
{
    auto *protocolButton = new QPushButton(QStringLiteral("Протокол"), m_dialog);
    auto *actionProtocol = new QAction(QStringLiteral("Протокол"), m_dialog);
    actionProtocol->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_dialog->addAction(actionProtocol);
    QObject::connect(actionProtocol, &QAction::triggered, m_dialog, m_showProtocol);
    QObject::connect(protocolButton, &QPushButton::clicked, m_dialog, m_showProtocol);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_lamp);
    bottom->addStretch();
    bottom->addWidget(protocolButton);
    m_layout->addWidget(m_info);
    m_layout->addLayout(bottom);
}

void LinkPanel::show(const modem433::LinkCore &link, const QString &modeText)
{
    const QString values[] = {link.NumberText(), link.VersionText(), modeText, link.PortText()};
    for (int row = 0; row < 4; ++row) {
        m_info->topLevelItem(row)->setText(1, values[row]);
        m_info->topLevelItem(row)->setToolTip(1, values[row]);
    }
    m_lamp->SetColor(link.PortLampGreen() ? LampGreen() : LampRed());
}

QString LinkPanel::value(int row) const
{
    const QTreeWidgetItem *item = m_info->topLevelItem(row);
    return item ? item->text(1) : QString();
}

QString LinkPanel::toolTip(int row) const
{
    const QTreeWidgetItem *item = m_info->topLevelItem(row);
    return item ? item->toolTip(1) : QString();
}

} // namespace polvane
