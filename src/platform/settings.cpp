#include "platform/settings.h"

namespace polvane {

std::unique_ptr<QSettings> openSettings(const QString &programKey)
{
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QStringLiteral("Tarnwick"), QStringLiteral("Polvane"));
    if (!programKey.isEmpty())
        settings->beginGroup(programKey);
    return settings;
}

QStringList extraSerialPorts()
{
    QStringList ports;
    const auto add = [&ports](const QString &p) {
        const QString t = p.trimmed();
        if (!t.isEmpty() && !ports.contains(t))
            ports << t;
    };
    const auto settings = openSettings();
    const QVariant v = settings->value(QStringLiteral("ExtraPorts"));
    const QStringList fromSettings = v.typeId() == QMetaType::QStringList
        ? v.toStringList()
        : v.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &p : fromSettings)
        add(p);
    for (const QString &p : qEnvironmentVariable("POLVANE_EXTRA_PORTS").split(QLatin1Char(';'), Qt::SkipEmptyParts))
        add(p);
    return ports;
}

} // namespace polvane
