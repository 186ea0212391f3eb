#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

namespace polvane {

enum class SerialParity { None, Even, Odd, Mark, Space };

// The port as the byte writers use it: QSerialPort in the programs, a
// recording double in tests.
class SerialIo
{
public:
    virtual ~SerialIo() = default;
    virtual bool setParity(SerialParity parity) = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    // Returns once every byte written so far has left the port.
    virtual bool drain() = 0;
};

// Bytes with a chosen ninth bit (the 9-bit wake-up of the 433 MHz modem).
// Mark and space parity give it directly; a port without them gets it byte
// by byte from odd or even parity, whichever gives the bit wanted; a port
// with no parity at all sends the bytes plainly. Every write is drained
// before it returns, so a later parity change never reaches its bytes.
class NinthBitWriter
{
public:
    enum class Form { MarkSpace, OddEven, Plain };

    // Tries the parities the port offers (left set to space or even).
    static Form Probe(SerialIo &io);
    static QString FormText(Form form);
    static bool Write(SerialIo &io, Form form, const QByteArray &bytes, bool ninthBit);
};

// How a device opens its port.
struct SerialSettings
{
    qint32 baud = 9600;
    bool readOnly = false;
    bool rts = false;
    bool dtr = false;
    // Probe the ninth-bit form when the port opens (the modem's ports).
    bool ninthBit = false;
};

// The one serial driver of the device windows: a QSerialPort that is claimed
// in the PortRegistry for its device while it is open, with 8 data bits, one
// stop bit and no flow control, the modem lines as the device wants them,
// draining writes and the ninth-bit writer.
class SerialDevicePort : public QObject, public SerialIo
{
    Q_OBJECT
public:
    // device: the registry key ("ModemPort", "GpsPort", ...).
    explicit SerialDevicePort(const QString &device, QObject *parent = nullptr);
    ~SerialDevicePort() override;

    // False with the reason when the port is held by another device or does
    // not open.
    bool open(const QString &name, const SerialSettings &settings, QString *error = nullptr);
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    QString portName() const { return m_name; }
    const QString &device() const { return m_device; }

    // Ninth-bit writes in the form the port offers (logged once per form).
    NinthBitWriter::Form ninthBitForm() const { return m_form; }
    bool writeNinth(const QByteArray &bytes, bool ninthBit);

    bool setParity(SerialParity parity) override;
    bool write(const QByteArray &bytes) override;
    bool drain() override;

signals:
    void received(const QByteArray &bytes);
    // The open port went away (unplugged).
    void lost(const QString &error);
    void logLine(const QString &line);

private:
    QString m_device;
    QSerialPort m_port;
    QString m_name;
    NinthBitWriter::Form m_form = NinthBitWriter::Form::Plain;
    bool m_formLogged = false;
    NinthBitWriter::Form m_loggedForm = NinthBitWriter::Form::Plain;
};

} // namespace polvane
