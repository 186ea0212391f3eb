// polvane-dlms: a command-line probe for service engineers that reads and sets
// meters over DLMS/COSEM (HDLC on a serial port or a TCP endpoint) and
// decodes captured frames.

#include "polvane_version.h"

#include "dlms/axdr.h"
#include "dlms/cosem.h"
#include "dlms/decoding.h"
#include "dlms/counterstore.h"
#include "dlms/tables.h"
#include "platform/cipher/cipher.h"
#include "platform/settings.h"
#include "tools/dlmsprobe/describe.h"
#include "tools/dlmsprobe/link.h"
#include "tools/dlmsprobe/session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>
#include <cstdio>

using namespace dlmsprobe;
using namespace polvane::dlms;

namespace {

// Parses the command line into Options, then either decodes captured hex offline or talks to one
// meter. parseArguments checks link, address and security options, takes secrets from the
// environment when they were not passed, and fills in defaults: the client address from the access
// level, the current time, the clock object and the table objects. For a meter command, main
// checks the cipher provider, then sets the system title and invocation counter, either by hand or
// reserved through CounterStore. It then goes link.open, session.connect, session.associate, runs
// read or set-clock, and finishes with release. The exit code separates bad usage, no session and
// partial failure.
const char kUsage[] =
    "использование:\n"
    "  polvane-dlms read      СВЯЗЬ [ЗАЩИТА] [--table] [OBJECT ...]\n"
    "  polvane-dlms set-clock СВЯЗЬ ЗАЩИТА [--time YYYY-MM-DDTHH:MM:SS]\n"
    "  polvane-dlms decode    [--ek HEX --ak HEX --title HEX] HEX ...\n"
    "  polvane-dlms --help | --version\n"
    "СВЯЗЬ:  --port DEVICE [--baud N] [--parity none|even|odd] [--data-bits 7|8] [--stop-bits 1|2]\n"
    "        | --tcp HOST:PORT [--wrapper] ; [--client N] [--server N] [--lower N] [--address-size 1|2|4]\n"
    "        [--timeout MS] [--trace]\n"
    "ЗАЩИТА: [--level none|low|high|gmac] [--password TEXT] [--suite 0|8]\n"
    "        [--security none|auth|enc|authenc] [--ek HEX] [--ak HEX] [--title HEX] [--counter N]\n"
    "        (пароль и ключи можно передать и в POLVANE_DLMS_PASSWORD, POLVANE_DLMS_EK и\n"
    "        POLVANE_DLMS_AK: их не видно другим пользователям в списке процессов; ключи набора 0 -\n"
    "        16 байт, набора 8 - 32 байта; без --counter счетчик вызовов резервируется в настройках)\n"
    "OBJECT: CLASS:A.B.C.D.E.F:ATTRIBUTE, например 8:0.0.1.0.0.255:2 (по умолчанию - часы);\n"
    "        --table читает объекты таблицы счетчика (часы, имя, версия, состояние,\n"
    "        энергия по тарифам, регистры)\n";

// Exit codes: 1 means at least one read or set failed, or decode saw a faulty frame. 2 means the
// arguments were rejected and usage went to stderr. 3 means no working session: cipher provider,
// counter reservation, random source, link, HDLC connect or association.
enum ExitCode { ExitOk = 0, ExitSomeFailed = 1, ExitUsage = 2, ExitNoSession = 3 };

// Errors go to stderr with the program name in front, so stdout carries only results and can be
// piped.
void fail(const QString &text)
{
    std::fprintf(stderr, "polvane-dlms: %s\n", qPrintable(text));
}

// One attribute to read. obis holds what ObisFromText returned, and parseTarget treats an empty
// one as a parse failure.
struct Target {
    quint16 classId = 0;
    QByteArray obis;
    quint8 attribute = 0;
};

// Filled by parseArguments. counterGiven tells main to trust the --counter value instead of
// reserving one from the settings store; a zero counter alone could not show that.
struct Options {
    QString command;
    LinkSettings link;
    AddressSettings address;
    SecuritySettings security;
    QList<Target> objects;
    bool table = false;
    bool trace = false;
    QDateTime time;
    QList<QByteArray> hex;
    bool counterGiven = false;
    bool titleGiven = false;
};

// Colons and whitespace are dropped first, so "01 0a:FF" becomes "010aFF", which gives three
// bytes. Odd length or any other character sets *ok false. An empty text passes with ok true and
// no bytes, so callers test isEmpty themselves.
QByteArray parseHex(const QString &text, bool *ok)
{
    QString clean = text;
    clean.remove(QRegularExpression(QStringLiteral("[\\s:]")));
    if (clean.size() % 2 != 0 || clean.contains(QRegularExpression(QStringLiteral("[^0-9A-Fa-f]")))) {
        *ok = false;
        return {};
    }
    *ok = true;
    return QByteArray::fromHex(clean.toLatin1());
}

// Needs exactly three colon fields, with decimal class and attribute. "8:0.0.1.0.0.255:2" gives
// class 8, attribute 2. Class 70000, attribute 0 or attribute 256 fail, because the range test
// uses the unsigned values before narrowing. *target is written even when the result is false.
bool parseTarget(const QString &text, Target *target)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return false;
    bool okClass = false;
    bool okAttribute = false;
    const uint classId = parts[0].toUInt(&okClass);
    const uint attribute = parts[2].toUInt(&okAttribute);
    target->obis = ObisFromText(parts[1]);
    target->classId = quint16(classId);
    target->attribute = quint8(attribute);
    return okClass && okAttribute && classId <= 0xFFFF && attribute >= 1 && attribute <= 255
           && !target->obis.isEmpty();
}

// The objects of the stack's table that make sense without a session's
// run-time choices.
QList<Target> tableTargets()
{
    // TCosem serves only as a lookup from CosemObject to class, OBIS and attribute. IndexArgument
    // and SetDynamicObis change what the next Target call returns, so each must be set before its
    // add. The result is 5 fixed objects, 2 tariffs and 3 registers: 10 targets in this order.
    TCosem cosem;
    QList<Target> out;
    auto add = [&](CosemObject object) {
        Target t;
        cosem.Target(object, t.classId, t.obis, t.attribute);
        out << t;
    };
    add(CosemObject::ClockTime);
    add(CosemObject::LogicalDeviceName);
    add(CosemObject::VersionNumber);
    add(CosemObject::StatusWord);
    add(CosemObject::OperatingTime);
    for (int tariff = 0; tariff < 2; ++tariff) {
        cosem.IndexArgument = tariff;
        add(CosemObject::TariffEnergyValue);
    }
    for (const char *obis : {"1.0.1.8.0.255", "1.0.32.7.0.255", "1.0.1.7.0.255"}) {
        cosem.SetDynamicObis(ObisFromText(QLatin1String(obis)));
        add(CosemObject::RegisterValue);
    }
    return out;
}

// args[1] is the command and the options after it may come in any order. Each option either sets a
// flag or takes the next argument. The first bad argument returns false with *error set. The
// checks across options run only after the loop, so they see the final values.
bool parseArguments(const QStringList &args, Options *o, QString *error)
{
    if (args.size() < 2) {
        *error = QStringLiteral("не задана команда");
        return false;
    }
    o->command = args[1];
    QString level = QStringLiteral("none");
    QString securityMode = QStringLiteral("none");
    bool havePassword = false;
    bool haveEk = false;
    bool haveAk = false;
    bool haveLower = false;
    bool haveSize = false;
    for (int i = 2; i < args.size(); ++i) {
        const QString a = args[i];
        // Advances i past the consumed value, so the loop does not read it again as an option. At
        // the end of the list it names the option that lacks a value.
        auto value = [&](QString *out) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 требует значения").arg(a);
                return false;
            }
            *out = args[++i];
            return true;
        };
        // Base 0 follows C prefixes: "--client 0x10" is 16 and "--client 010" is octal 8. Both
        // bounds are inclusive.
        auto number = [&](qint64 low, qint64 high, qint64 *out) {
            QString text;
            if (!value(&text))
                return false;
            bool ok = false;
            *out = text.toLongLong(&ok, 0);
            if (!ok || *out < low || *out > high) {
                *error = QStringLiteral("%1: %2 не число от %3 до %4").arg(a, text).arg(low).arg(high);
                return false;
            }
            return true;
        };
        QString text;
        qint64 n = 0;
        bool ok = true;
        if (a == QLatin1String("--port")) {
            ok = value(&o->link.port);
        } else if (a == QLatin1String("--tcp")) {
            ok = value(&o->link.tcp);
        } else if (a == QLatin1String("--baud")) {
            // n is stored before ok is checked, but a false ok returns at the end of this turn, so
            // a rejected number never leaves parseArguments as a success.
            ok = number(50, 4000000, &n);
            o->link.baud = qint32(n);
        } else if (a == QLatin1String("--parity")) {
            ok = value(&text);
            // Any word other than even or odd maps to 'N', so the check below accepts 'N' only
            // when the text was literally "none"; "--parity mark" fails.
            o->link.parity = text == QLatin1String("even") ? 'E' : text == QLatin1String("odd") ? 'O' : 'N';
            if (ok && text != QLatin1String("none") && o->link.parity == 'N') {
                *error = QStringLiteral("--parity none|even|odd");
                ok = false;
            }
        } else if (a == QLatin1String("--data-bits")) {
            ok = number(7, 8, &n);
            o->link.dataBits = int(n);
        } else if (a == QLatin1String("--stop-bits")) {
            ok = number(1, 2, &n);
            o->link.stopBits = int(n);
        } else if (a == QLatin1String("--timeout")) {
            ok = number(50, 600000, &n);
            o->link.timeoutMs = int(n);
        } else if (a == QLatin1String("--client")) {
            ok = number(2, 127, &n);
            o->address.client = int(n);
        } else if (a == QLatin1String("--server")) {
            ok = number(0, 0x3FFF, &n);
            o->address.upper = int(n);
        } else if (a == QLatin1String("--lower")) {
            ok = number(0, 0x3FFF, &n);
            o->address.lower = int(n);
            haveLower = true;
        } else if (a == QLatin1String("--address-size")) {
            ok = number(1, 4, &n);
            o->address.size = int(n);
            haveSize = true;
        } else if (a == QLatin1String("--level")) {
            ok = value(&level);
        } else if (a == QLatin1String("--password")) {
            ok = value(&text);
            o->security.password = text.toUtf8();
            havePassword = true;
        } else if (a == QLatin1String("--suite")) {
            ok = number(0, 8, &n);
            // number allows 0..8, and this narrows it to the two suites 0 and 8.
            if (ok && n != 0 && n != 8) {
                *error = QStringLiteral("--suite 0|8");
                ok = false;
            }
            o->security.suite = quint8(n);
        } else if (a == QLatin1String("--security")) {
            ok = value(&securityMode);
        } else if (a == QLatin1String("--ek") || a == QLatin1String("--ak") || a == QLatin1String("--title")) {
            ok = value(&text);
            bool hexOk = false;
            const QByteArray bytes = parseHex(text, &hexOk);
            // The ok test keeps the "requires a value" message from value() instead of overwriting
            // it with the hex message.
            if (ok && (!hexOk || bytes.isEmpty())) {
                *error = QStringLiteral("%1 требует шестнадцатеричных байтов").arg(a);
                ok = false;
            }
            if (a == QLatin1String("--ek")) {
                o->security.encryptionKey = bytes;
                haveEk = true;
            } else if (a == QLatin1String("--ak")) {
                o->security.authenticationKey = bytes;
                haveAk = true;
            } else {
                o->security.systemTitle = bytes;
                o->titleGiven = true;
                // A system title must be exactly 8 bytes.
                if (ok && bytes.size() != 8) {
                    *error = QStringLiteral("--title требует 8 байт, получено %1").arg(bytes.size());
                    ok = false;
                }
            }
        } else if (a == QLatin1String("--counter")) {
            // The top is 0xFFFFFFFE. main sets the limit to counter + 100000, clamped to
            // 0xFFFFFFFF.
            ok = number(0, 0xFFFFFFFELL, &n);
            o->security.invocationCounter = quint32(n);
            o->counterGiven = true;
        } else if (a == QLatin1String("--time")) {
            ok = value(&text);
            o->time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            if (ok && !o->time.isValid()) {
                *error = QStringLiteral("--time требует YYYY-MM-DDTHH:MM:SS");
                ok = false;
            }
        } else if (a == QLatin1String("--table")) {
            o->table = true;
        } else if (a == QLatin1String("--trace")) {
            o->trace = true;
        } else if (a == QLatin1String("--wrapper")) {
            o->link.wrapper = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("неизвестный параметр %1").arg(a);
            ok = false;
        } else if (o->command == QLatin1String("decode")) {
            bool hexOk = false;
            const QByteArray bytes = parseHex(a, &hexOk);
            if (!hexOk || bytes.isEmpty()) {
                *error = QStringLiteral("не шестнадцатеричные байты: %1").arg(a);
                ok = false;
            }
            o->hex << bytes;
        } else if (o->command == QLatin1String("read")) {
            Target t;
            if (!parseTarget(a, &t)) {
                *error = QStringLiteral("OBJECT требует CLASS:A.B.C.D.E.F:ATTRIBUTE, получено %1").arg(a);
                ok = false;
            }
            o->objects << t;
        } else {
            *error = QStringLiteral("лишний аргумент %1").arg(a);
            ok = false;
        }
        if (!ok)
            return false;
    }
    // Secrets from the environment keep them out of the process list.
    if (!havePassword && qEnvironmentVariableIsSet("POLVANE_DLMS_PASSWORD"))
        o->security.password = qgetenv("POLVANE_DLMS_PASSWORD");
    // Environment secrets apply only when the matching option was absent. The password is taken as
    // raw bytes. AK is parsed only if EK parsed, and hexOk stays true when neither variable is
    // set.
    bool hexOk = true;
    if (!haveEk && qEnvironmentVariableIsSet("POLVANE_DLMS_EK"))
        o->security.encryptionKey = parseHex(QString::fromLatin1(qgetenv("POLVANE_DLMS_EK")), &hexOk);
    if (!haveAk && qEnvironmentVariableIsSet("POLVANE_DLMS_AK") && hexOk)
        o->security.authenticationKey = parseHex(QString::fromLatin1(qgetenv("POLVANE_DLMS_AK")), &hexOk);
    if (!hexOk) {
        *error = QStringLiteral("POLVANE_DLMS_EK / POLVANE_DLMS_AK не шестнадцатеричные");
        return false;
    }
    // decode needs no link or security checks; it uses only the keys and the hex.
    if (o->command == QLatin1String("decode"))
        return true;
    if (o->command != QLatin1String("read") && o->command != QLatin1String("set-clock")) {
        *error = QStringLiteral("неизвестная команда %1").arg(o->command);
        return false;
    }
    // The two isEmpty results are equal when both or neither are given, so exactly one transport
    // is required.
    if (o->link.port.isEmpty() == o->link.tcp.isEmpty()) {
        *error = QStringLiteral("задайте либо --port DEVICE, либо --tcp HOST:PORT");
        return false;
    }
    if (o->link.wrapper && o->link.tcp.isEmpty()) {
        *error = QStringLiteral("--wrapper работает поверх TCP: задайте --tcp HOST:PORT");
        return false;
    }
    // TcpPort returns 0 for any text that is not HOST:PORT with a port from 1 to 65535.
    if (!o->link.tcp.isEmpty() && TcpPort(o->link.tcp, nullptr) == 0) {
        *error = QStringLiteral("--tcp требует HOST:PORT с портом от 1 до 65535, получено \"%1\"").arg(o->link.tcp);
        return false;
    }
    // --lower without --address-size implies a two-byte server address. Size 3 passes number(1, 4)
    // and is rejected here.
    if (haveLower && !haveSize)
        o->address.size = 2;
    if (o->address.size == 3) {
        *error = QStringLiteral("--address-size 1|2|4");
        return false;
    }
    static const QStringList levels{QStringLiteral("none"), QStringLiteral("low"), QStringLiteral("high"),
                                    QStringLiteral("gmac")};
    static const QStringList modes{QStringLiteral("none"), QStringLiteral("auth"), QStringLiteral("enc"),
                                   QStringLiteral("authenc")};
    if (!levels.contains(level) || !modes.contains(securityMode)) {
        *error = QStringLiteral("--level none|low|high|gmac, --security none|auth|enc|authenc");
        return false;
    }
    SecuritySettings &s = o->security;
    // none gives level 0 and low gives 1; high and gmac both give 2. The mode's index times 0x10
    // gives none 0x00, auth 0x10, enc 0x20, authenc 0x30. gmac is set for level 2 when ciphering
    // is on, so "--level high --security enc" also uses the GMAC proof.
    s.level = level == QLatin1String("none") ? 0 : level == QLatin1String("low") ? 1 : 2;
    s.securityControl = quint8(modes.indexOf(securityMode) * 0x10);
    s.gmac = s.level == 2 && (s.securityControl != 0 || level == QLatin1String("gmac"));
    // Ciphering and the GMAC proof both need an encryption and an authentication key, from options
    // or the environment.
    if ((s.securityControl != 0 || s.gmac) && (s.encryptionKey.isEmpty() || s.authenticationKey.isEmpty())) {
        *error = QStringLiteral("режиму защиты и --level gmac нужны --ek и --ak");
        return false;
    }
    // Low level and password-based high level need a password; GMAC does not.
    if ((s.level == 1 || (s.level == 2 && !s.gmac)) && s.password.isEmpty()) {
        *error = QStringLiteral("этому уровню доступа нужен --password");
        return false;
    }
    // HLS (mechanism 2) keys AES with the password: longer ones would be cut
    if (s.level == 2 && !s.gmac && s.password.size() > 16) {
        *error = QStringLiteral("пароль HLS может иметь не более 16 символов, получено %1").arg(s.password.size());
        return false;
    }
    // Suite 8 wants 32-byte keys and suite 0 wants 16. Both keys are checked, and the message
    // names the first one that does not fit.
    if (s.securityControl != 0 || s.gmac) {
        const int wanted = s.suite == 8 ? 32 : 16;
        for (const auto &[name, key] : {std::pair{"--ek", s.encryptionKey}, std::pair{"--ak", s.authenticationKey}}) {
            if (key.size() != wanted) {
                *error = QStringLiteral("%1 требует %2 байт для набора %3, получено %4")
                             .arg(QLatin1String(name)).arg(wanted).arg(s.suite).arg(key.size());
                return false;
            }
        }
    }
    // --client cannot give a negative value (its range is 2..127), so a negative client is
    // replaced by ClientAddressForLevel for the chosen level.
    if (o->address.client < 0)
        o->address.client = ClientAddressForLevel(s.level);
    // set-clock without --time writes the local time taken here, at parse time.
    if (o->command == QLatin1String("set-clock") && !o->time.isValid())
        o->time = QDateTime::currentDateTime();
    // A bare read fetches the clock's time attribute.
    if (o->objects.isEmpty() && !o->table && o->command == QLatin1String("read")) {
        Target clock;
        parseTarget(QStringLiteral("8:0.0.1.0.0.255:2"), &clock);
        o->objects << clock;
    }
    // Table objects come first, then the ones named on the command line.
    if (o->table)
        o->objects = tableTargets() + o->objects;
    return true;
}

// Integers are multiplied by 10^scaler, with -scaler decimals when the scaler is negative: raw
// 12345 with scaler -2 prints "123.45", and with scaler 3 prints "12345000". Tags 21, 23 and 24 go
// through toReal with 12 significant digits. Any other value prints unscaled.
QString scaled(const AxdrValue &value, int scaler)
{
    if (value.isInteger()) {
        const qint64 raw = value.toInteger();
        if (scaler >= 0)
            return QString::number(double(raw) * std::pow(10.0, scaler), 'f', 0);
        return QString::number(double(raw) * std::pow(10.0, scaler), 'f', -scaler);
    }
    if (value.tag == 23 || value.tag == 24 || value.tag == 21)
        return QString::number(value.toReal() * std::pow(10.0, scaler), 'g', 12);
    return value.toText();
}

// An association's object list: one line per object.
QString objectListText(const AxdrValue &list)
{
    // Each entry must be a structure of 4 elements: class, version, OBIS and access rights. The
    // first element of the rights is a list of (attribute, mode) pairs, and mode 0..3 indexes
    // modes. The second element is only counted. One line looks like "class 8, …, version 0,
    // access 1:r 2:rw methods 1". Entries of another shape are printed raw.
    static const char *const modes[] = {"-", "r", "w", "rw"};
    QStringList lines{QStringLiteral("%1 objects").arg(list.elements.size())};
    for (const AxdrValue &o : list.elements) {
        if (o.tag != 2 || o.elements.size() != 4) {
            lines << QStringLiteral("  (not an object entry) ") + o.toText();
            continue;
        }
        QStringList access;
        const AxdrValue &rights = o.elements[3];
        if (rights.tag == 2 && !rights.elements.isEmpty()) {
            for (const AxdrValue &a : rights.elements[0].elements) {
                if (a.tag == 2 && a.elements.size() >= 2) {
                    const qint64 mode = a.elements[1].toInteger();
                    access << QStringLiteral("%1:%2").arg(a.elements[0].toInteger())
                                  .arg(mode >= 0 && mode <= 3 ? QLatin1String(modes[mode]) : QLatin1String("?"));
                }
            }
            if (rights.elements.size() >= 2 && !rights.elements[1].elements.isEmpty())
                access << QStringLiteral("methods %1").arg(rights.elements[1].elements.size());
        }
        lines << QStringLiteral("  class %1, %2, version %3, access %4")
                     .arg(o.elements[0].toInteger())
                     .arg(ObisText(o.elements[2].content))
                     .arg(o.elements[1].toInteger())
                     .arg(access.isEmpty() ? QStringLiteral("-") : access.join(QLatin1Char(' ')));
    }
    return lines.join(QLatin1Char('\n'));
}

// A value that does not decode is dumped as upper-case hex. The object list, class 15 attribute 2,
// gets one line per object. A clock time, class 8 attribute 2 as octets, replaces the scaled text
// with an ISO time. The unit is added only when a scaler was read and UnitName knows the code.
QString describeValue(const Target &t, const QByteArray &data, int scaler, int unit, bool haveScaler)
{
    AxdrValue value;
    int pos = 0;
    if (!DecodeValue(data, pos, value))
        return QStringLiteral("(undecodable) ") + QString::fromLatin1(data.toHex(' ').toUpper());
    if (t.classId == 15 && t.attribute == 2 && value.tag == 1)
        return objectListText(value);
    QString text = haveScaler ? scaled(value, scaler) : value.toText();
    if (t.classId == 8 && t.attribute == 2 && value.tag == 9)
        text = DateTimeIso(value.content);
    if (haveScaler) {
        const QString unitText = UnitName(unit);
        if (!unitText.isEmpty())
            text += QLatin1Char(' ') + unitText;
    }
    return text;
}

// Each object is read in order and printed as "OBIS:attribute = value". When the scaler_unit read
// fails or has the wrong shape, the value is printed raw and that is not counted as a failure. The
// loop stops early only when the link is down, since later reads would fail too.
int runRead(ProbeSession &session, const Options &o, QTextStream &out)
{
    int failures = 0;
    for (const Target &t : o.objects) {
        int scaler = 0;
        int unit = 0;
        bool haveScaler = false;
        QString error;
        // scaler_unit: attribute 3 of registers (3, 4), attribute 4 of the
        // demand register (5) for its current and last average values
        const int scalerAttribute = (t.classId == 3 || t.classId == 4) && t.attribute == 2 ? 3
                                    : t.classId == 5 && (t.attribute == 2 || t.attribute == 3) ? 4
                                                                                              : 0;
        if (scalerAttribute != 0) {
            QByteArray su;
            if (session.get(t.classId, t.obis, quint8(scalerAttribute), &su, &error)) {
                AxdrValue v;
                int pos = 0;
                if (DecodeValue(su, pos, v) && v.tag == 2 && v.elements.size() == 2) {
                    scaler = int(v.elements[0].toInteger());
                    unit = int(v.elements[1].toInteger());
                    haveScaler = true;
                }
            }
        }
        QByteArray data;
        const QString name = ObisText(t.obis) + QLatin1Char(':') + QString::number(t.attribute);
        if (session.get(t.classId, t.obis, t.attribute, &data, &error)) {
            out << name << " = " << describeValue(t, data, scaler, unit, haveScaler) << '\n';
        } else {
            ++failures;
            // stdout is flushed before the stderr message, so results and errors appear in the
            // order they happened.
            out.flush();
            fail(name + QStringLiteral(": ") + error);
            if (!session.linkUp())
                break;
        }
        out.flush();
    }
    return failures == 0 ? ExitOk : ExitSomeFailed;
}

int runDecode(const Options &o, QTextStream &out)
{
    bool hexOk = true;
    // The keys come from --ek, --ak and --title or the environment. Without them the decoder can
    // only show protected APDUs undecrypted or report them as faults, which is decided inside
    // CaptureDecoder.
    DecodeKeys keys{o.security.encryptionKey, o.security.authenticationKey, o.security.systemTitle};
    Q_UNUSED(hexOk);
    CaptureDecoder decoder(keys);
    for (const QByteArray &bytes : o.hex) {
        for (const QString &line : decoder.decode(bytes))
            out << line << '\n';
    }
    // a frame or APDU that did not check fails the command
    return decoder.faults() == 0 ? ExitOk : ExitSomeFailed;
}

} // namespace

// --help and --version are recognized only as the first argument. Every other error in parsing
// prints the message and the usage to stderr.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    Options o;
    QString error;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 2 && (args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    if (args.size() >= 2 && (args[1] == QLatin1String("--version") || args[1] == QLatin1String("-v"))) {
        std::fputs("polvane-dlms " POLVANE_VERSION "\n", stdout);
        return ExitOk;
    }
    if (!parseArguments(args, &o, &error)) {
        fail(error);
        std::fputs(kUsage, stderr);
        return ExitUsage;
    }
    // The cipher provider is checked even for decode, so a broken provider fails before any
    // output.
    const QString cipherError = polvane::cipher::providerError();
    if (!cipherError.isEmpty()) {
        fail(cipherError);
        return ExitNoSession;
    }
    if (o.command == QLatin1String("decode"))
        return runDecode(o, out);

    // Settings of the suite: the program's system title and invocation
    // counter, and the debug and replay switches.
    auto settings = polvane::openSettings();
    SecuritySettings &sec = o.security;
    sec.cryptoLog = settings->value(QStringLiteral("CryptoLog")).toBool();
    // Ciphering or the GMAC proof needs a counter that has never been used under this title. A
    // hand-set counter gets a window of 100000 (for example 4294900000 reaches only 0xFFFFFFFF).
    // Otherwise CounterStore reserves a range and may replace the title with its own.
    if (sec.securityControl != 0 || sec.gmac) {
        if (o.counterGiven) {
            // set by hand: the engineer answers for it
            if (sec.systemTitle.isEmpty())
                sec.systemTitle = NewSystemTitle();
            sec.counterLimit = quint32(qMin<quint64>(quint64(sec.invocationCounter) + 100000, 0xFFFFFFFFull));
        } else {
            CounterStore store(*settings);
            const auto reserved = store.Reserve(sec.systemTitle, &error);
            if (!reserved) {
                fail(error);
                return ExitNoSession;
            }
            sec.systemTitle = reserved->title;
            sec.invocationCounter = reserved->first;
            sec.counterLimit = reserved->end;
        }
    }
    // Without ciphering a fresh title is still sent. An empty result means the random source
    // failed.
    if (sec.systemTitle.isEmpty())
        sec.systemTitle = NewSystemTitle();
    if (sec.systemTitle.isEmpty()) {
        fail(QStringLiteral("отказ источника случайных чисел"));
        return ExitNoSession;
    }
    // The replay guard reads its state from the settings. RefuseReplay turns a repeated meter
    // counter into a refusal.
    ReplayGuard replay(settings.get());
    replay.setRefuse(settings->value(QStringLiteral("RefuseReplay")).toBool());

    FrameLink link;
    link.setTrace(o.trace);
    if (!link.open(o.link, &error)) {
        fail(error);
        return ExitNoSession;
    }
    ProbeSession session(link);
    session.setReplayGuard(&replay);
    if (!session.connect(o.address, &error)) {
        fail(error);
        return ExitNoSession;
    }
    // Release runs after every successful connect, even when association failed, so the meter's
    // link is freed.
    int status = ExitOk;
    if (!session.associate(o.security, &error)) {
        fail(error);
        status = ExitNoSession;
    } else if (o.command == QLatin1String("read")) {
        status = runRead(session, o, out);
    } else {
        // The clock is set through class 8, 0.0.1.0.0.255, attribute 2, the same object that a
        // bare read uses.
        const QByteArray data = EncodeDateTime(0, o.time);
        if (session.set(8, ObisFromText(QStringLiteral("0.0.1.0.0.255")), 2, data, &error)) {
            out << "0.0.1.0.0.255:2 := " << o.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\n';
        } else {
            fail(QStringLiteral("0.0.1.0.0.255:2: ") + error);
            status = ExitSomeFailed;
        }
    }
    session.release();
    // The next counter is printed only when ciphering was on, not for the GMAC proof alone, so the
    // engineer can pass it as --counter next time.
    if (o.security.securityControl != 0)
        std::fprintf(stderr, "следующий счетчик вызовов: %u\n", session.nextInvocationCounter());
    return status;
}
