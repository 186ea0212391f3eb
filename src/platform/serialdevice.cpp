/*
 * Implements the ninth-bit writer over the abstract SerialIo, and the QSerialPort-based device
 * port that provides it. SerialDevicePort::open claims the port name in PortRegistry before
 * touching the hardware, sets 8 data bits, one stop bit and no flow control, and probes the
 * ninth-bit form when asked. close() gives the claim back. writeNinth passes the port itself to
 * NinthBitWriter::Write, which switches parity through setParity and drains after writing, so
 * queued bytes never see a later parity change.
 */
#include "platform/serialdevice.h"

#include "platform/portregistry.h"

#include <QDeadlineTimer>

#if defined(Q_OS_UNIX)
#include <termios.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace polvane {

namespace {

// Counts set bits by clearing the lowest one on each pass. For example, 0x0B (1011) goes to 1010,
// then 1000, then 0: three ones, so the result is true.
bool oddOnes(quint8 b)
{
    int n = 0;
    for (; b; b &= quint8(b - 1))
        ++n;
    return n & 1;
}

QSerialPort::Parity qtParity(SerialParity p)
{
    switch (p) {
    case SerialParity::Even: return QSerialPort::EvenParity;
    case SerialParity::Odd: return QSerialPort::OddParity;
    case SerialParity::Mark: return QSerialPort::MarkParity;
    case SerialParity::Space: return QSerialPort::SpaceParity;
    case SerialParity::None: break;
    }
    return QSerialPort::NoParity;
}

} // namespace

// ---- NinthBitWriter ----

NinthBitWriter::Form NinthBitWriter::Probe(SerialIo &io)
{
    // A form is chosen only when both of its parities can be set. The second setting leaves the
    // port at space or even.
    if (io.setParity(SerialParity::Mark) && io.setParity(SerialParity::Space))
        return Form::MarkSpace;
    if (io.setParity(SerialParity::Odd) && io.setParity(SerialParity::Even))
        return Form::OddEven;
    // With neither pair available, the port is put back to no parity and bits are sent plainly.
    io.setParity(SerialParity::None);
    return Form::Plain;
}

QString NinthBitWriter::FormText(Form form)
{
    switch (form) {
    case Form::MarkSpace: return QStringLiteral("девятый бит: чётность mark/space");
    case Form::OddEven: return QStringLiteral("девятый бит: побайтно через чётность odd/even");
    case Form::Plain: break;
    }
    return QStringLiteral("девятый бит недоступен: кадры без чётности");
}

bool NinthBitWriter::Write(SerialIo &io, Form form, const QByteArray &bytes, bool ninthBit)
{
    switch (form) {
    case Form::MarkSpace:
        // Parity is set once for the whole buffer, and the drain keeps these bytes from being sent
        // under the next call's parity.
        return io.setParity(ninthBit ? SerialParity::Mark : SerialParity::Space) && io.write(bytes) && io.drain();
    case Form::OddEven:
        // Even parity adds a 1 to a byte with an odd number of ones, odd
        // parity to one with an even number: choose per byte.
        for (const char c : bytes) {
            // Example: 0x03 has two ones, so this is false. With ninthBit true, false != true
            // selects Odd parity, which adds a 1 to an even count.
            const bool evenGivesOne = oddOnes(quint8(c));
            const SerialParity p = evenGivesOne == ninthBit ? SerialParity::Even : SerialParity::Odd;
            // Each byte is drained before the parity can change for the next one, so this form
            // costs one drain per byte.
            if (!io.setParity(p) || !io.write(QByteArray(1, c)) || !io.drain())
                return false;
        }
        return true;
    case Form::Plain:
        break;
    }
    // The Plain form ignores ninthBit entirely.
    return io.setParity(SerialParity::None) && io.write(bytes) && io.drain();
}

// ---- SerialDevicePort ----

SerialDevicePort::SerialDevicePort(const QString &device, QObject *parent)
    : QObject(parent)
    , m_device(device)
{
    // Only non-empty reads are signalled.
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
        const QByteArray bytes = m_port.readAll();
        if (!bytes.isEmpty())
            emit received(bytes);
    });
    // Only a resource error on a port that is still open counts as loss. Other errors emit nothing
    // here; callers see them through the false returns of write and drain.
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError && m_port.isOpen())
            emit lost(m_port.errorString());
    });
}

SerialDevicePort::~SerialDevicePort()
{
    close();
}

bool SerialDevicePort::open(const QString &name, const SerialSettings &s, QString *error)
{
    // Closing first releases any earlier claim, so reopening under another name does not leave the
    // old port held.
    close();
    // The claim comes before the hardware open, so another device window sees the port as held
    // from this point.
    if (!PortRegistry::Claim(name, m_device)) {
        if (error)
            *error = QStringLiteral("порт занят другим устройством");
        return false;
    }
    m_port.setPortName(name);
    if (!m_port.open(s.readOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite)) {
        if (error)
            *error = m_port.errorString();
        // The claim is returned when the open fails, so other devices' searches may try the port
        // again.
        PortRegistry::Release(name, m_device);
        return false;
    }
    // The name is stored only after success, and close() releases the claim only when a name is
    // stored.
    m_name = name;
    m_port.setBaudRate(s.baud);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // Terminals without modem lines refuse these; that is harmless.
    m_port.setRequestToSend(s.rts);
    m_port.setDataTerminalReady(s.dtr);
    // Parity starts at none. Probe then changes it to space or even when a ninth-bit form exists.
    m_port.setParity(QSerialPort::NoParity);
    m_form = s.ninthBit ? NinthBitWriter::Probe(*this) : NinthBitWriter::Form::Plain;
    // Discards anything buffered while the port was being configured.
    m_port.clear();
    return true;
}

void SerialDevicePort::close()
{
    if (m_port.isOpen())
        m_port.close();
    // A port that never opened successfully has no name, so no claim is released for it.
    if (!m_name.isEmpty())
        PortRegistry::Release(m_name, m_device);
    m_name.clear();
}

bool SerialDevicePort::writeNinth(const QByteArray &bytes, bool ninthBit)
{
    if (!m_port.isOpen())
        return false;
    // The form text is logged on the first ninth-bit write, and again only when a reopen produced
    // a different form.
    if (!m_formLogged || m_loggedForm != m_form) {
        m_formLogged = true;
        m_loggedForm = m_form;
        emit logLine(NinthBitWriter::FormText(m_form));
    }
    return NinthBitWriter::Write(*this, m_form, bytes, ninthBit);
}

bool SerialDevicePort::setParity(SerialParity parity)
{
    const QSerialPort::Parity p = qtParity(parity);
    // Setting is skipped when the parity already matches. In the odd/even form, consecutive bytes
    // needing the same parity therefore cost no reconfiguration.
    return m_port.parity() == p || m_port.setParity(p);
}

bool SerialDevicePort::write(const QByteArray &bytes)
{
    // A partial write by Qt counts as failure.
    return m_port.isOpen() && m_port.write(bytes) == bytes.size();
}

bool SerialDevicePort::drain()
{
    if (!m_port.isOpen())
        return false;
    // Qt's buffer into the driver first, then the driver's onto the line.
    const QDeadlineTimer deadline(2000);
    // All waits share one 2000 ms budget. A wait that fails or times out ends the loop early.
    while (m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    // If bytes are still in Qt's buffer, the call fails without waiting on the driver.
    if (m_port.bytesToWrite() > 0)
        return false;
#if defined(Q_OS_UNIX)
    // tcdrain blocks until the driver has transmitted everything written to the descriptor.
    return tcdrain(int(m_port.handle())) == 0;
#elif defined(Q_OS_WIN)
    // FlushFileBuffers returns only after the driver has sent the buffered data.
    return FlushFileBuffers(m_port.handle()) != 0;
#else
    return true;
#endif
}

} // namespace polvane
