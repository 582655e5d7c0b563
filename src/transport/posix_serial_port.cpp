/*
 * Drives a terminal device through one non-blocking descriptor: reads and writes try the system
 * call first and poll only when it has nothing to give or take. A descriptor of -1 means closed,
 * and the other methods go by that. Baud rate and modem lines set while closed are remembered and
 * applied by open(), which must store the descriptor first because the helpers for both work on
 * the member.
 */
#include "transport/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "transport/deadline.h"
#include "transport/os_error.h"
#include "transport/termios2.h"
#include "zelkor/errors.h"

// The modem-line requests carry these numbers on systems whose headers leave them out.
#ifndef TIOCMGET
#define TIOCMGET 0x5415
#endif
#ifndef TIOCMSET
#define TIOCMSET 0x5418
#endif
#ifndef TIOCM_DTR
#define TIOCM_DTR 2
#endif
#ifndef TIOCM_RTS
#define TIOCM_RTS 4
#endif

namespace zelkor {

using transport::Deadline;
using transport::throw_serial_errno;
using transport::wait_fd;

namespace {

// Pairs a rate in bits per second with its termios code; the codes need not equal the rates, so a
// lookup is needed.
struct BaudConstant {
    uint32_t rate;
    speed_t code;
};

// The faster rates are listed only where the system headers define them. One that is left out is
// treated as a custom rate.
constexpr BaudConstant BAUD_CONSTANTS[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// Nothing found, as for 250000, sends apply_baudrate() down the custom-rate path.
std::optional<speed_t> baud_constant(uint32_t rate) {
    for (const auto& b : BAUD_CONSTANTS)
        if (b.rate == rate) return b.code;
    return std::nullopt;
}

// Raw 8N1 without flow control. VMIN 1 makes an empty non-blocking read fail with EAGAIN, so
// that a read of 0 bytes always means a hang-up.
void make_raw(termios& tio) {
    // CLOCAL ignores the carrier line, so a cable that does not drive it still works; CREAD
    // switches the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // CSIZE masks the whole character-size field, which must be cleared before CS8 is set below.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CRTSCTS
    tio.c_cflag &= ~CRTSCTS;
#endif
#ifdef CMSPAR
    tio.c_cflag &= ~CMSPAR;
#endif
    tio.c_cflag |= CS8;
    // Without line editing, echo and signals a received 0x03 is plain data instead of an
    // interrupt.
    tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
#ifdef ECHOCTL
    tio.c_lflag &= ~ECHOCTL;
#endif
#ifdef ECHOKE
    tio.c_lflag &= ~ECHOKE;
#endif
    // Output passes unprocessed: a 0x0A is not sent as 0x0D 0x0A.
    tio.c_oflag &= ~(OPOST | ONLCR | OCRNL);
    // Input passes unchanged as well: 0x0D does not become 0x0A, and 0x11 and 0x13 are data rather
    // than flow control.
    tio.c_iflag &=
        ~(INLCR | IGNCR | ICRNL | IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | IXON | IXOFF | IXANY);
#ifdef IUCLC
    tio.c_iflag &= ~IUCLC;
#endif
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

}  // namespace

PosixSerialPort::PosixSerialPort(std::string path, uint32_t baud)
    : path_(std::move(path)), baud_(baud) {}

PosixSerialPort::~PosixSerialPort() {
    close();
}

void PosixSerialPort::open() {
    if (fd_ >= 0) throw SerialError("Port " + path_ + " is already open.");
    // O_NOCTTY keeps the device from becoming the controlling terminal, O_NONBLOCK keeps open()
    // from waiting for a carrier, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) transport::throw_open_error(path_, errno);
    // Takes the error by value, because ::close() may change errno before the message is built.
    auto fail = [&](int error) {
        ::close(fd);
        transport::throw_open_error(path_, error);
    };
    // Nobody else may open the device while we hold it. The kernel exempts privileged users
    // from TIOCEXCL, so another program's advisory lock is honoured as well.
    if (::ioctl(fd, TIOCEXCL) != 0) fail(errno);
    // LOCK_NB makes a lock held elsewhere an immediate error instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) fail(errno);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) fail(errno);
    make_raw(tio);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) fail(errno);
    // From here on close() is responsible for the descriptor; the failures above had to close it
    // themselves.
    fd_ = fd;
    try {
        apply_baudrate(baud_);
    } catch (...) {
        // A refused rate leaves the port closed, so open() can be tried again with another one.
        close();
        throw;
    }
    // Lines asked for before opening; a device without modem lines just keeps its state.
    auto apply_pending = [&](bool pending, int bit, bool state) {
        if (!pending) return;
        try {
            set_modem_bit(bit, state);
        } catch (const std::system_error& e) {
            if (e.code().value() != ENOTTY && e.code().value() != EINVAL) {
                close();
                throw;
            }
        }
    };
    apply_pending(dtr_pending_, TIOCM_DTR, dtr_);
    apply_pending(rts_pending_, TIOCM_RTS, rts_);
    // Reached only when opening succeeded; after a failure the requests stay pending for the next
    // open().
    dtr_pending_ = rts_pending_ = false;
}

// Does nothing on a closed port, so the destructor may call it in either state.
void PosixSerialPort::close() {
    if (fd_ < 0) return;
    // Exclusivity outlives our descriptor when someone else still holds the device open.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

int PosixSerialPort::checked_fd() const {
    if (fd_ < 0) throw SerialError("Port " + path_ + " is not open.");
    return fd_;
}

// The rate is stored after the driver has taken it, so a failed change keeps the old value. On a
// closed port it is only stored, and checked when open() applies it.
void PosixSerialPort::set_baudrate(uint32_t baud) {
    if (fd_ >= 0) apply_baudrate(baud);
    baud_ = baud;
}

// Needs an open descriptor. Standard rates go through the ordinary termios calls, which read the
// current settings first so that only the speeds change.
void PosixSerialPort::apply_baudrate(uint32_t baud) {
    const std::string what = "Could not set baud rate " + std::to_string(baud) + " on " + path_;
    if (baud == 0) throw SerialError(what + ": the rate must be above 0");
    if (auto code = baud_constant(baud)) {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) throw_serial_errno(what, errno);
        ::cfsetispeed(&tio, *code);
        ::cfsetospeed(&tio, *code);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) throw_serial_errno(what, errno);
        return;
    }
    if (!transport::custom_baud_supported())
        throw SerialError(what + ": this system supports only the standard rates");
    // The helper returns an error number, with 0 for success, so errno is not consulted.
    if (int error = transport::set_custom_baud(fd_, baud)) throw_serial_errno(what, error);
}

void PosixSerialPort::throw_disconnected() const {
    throw SerialError("Serial port " + path_ +
                          " disconnected: it signals data but delivers none (device unplugged, "
                          "or in use by another program?)",
                      EIO);
}

// Collects bytes until size is reached or the timeout passes, and returns the number it got. The
// deadline covers the whole call and does not restart with each byte: if 10 bytes are asked for
// and 4 arrive before it passes, the result is 4. Without a timeout it waits for all of them.
std::size_t PosixSerialPort::read(uint8_t* buffer, std::size_t size) {
    int fd = checked_fd();
    Deadline deadline(timeout_);
    std::size_t got = 0;
    // Set once poll has reported the descriptor ready: a read that then finds nothing means the
    // device is gone (or someone else took the data), and must not turn into a busy loop.
    bool reported_ready = false;
    while (got < size) {
        // Reading comes before polling, so bytes already received are delivered even with a
        // timeout of 0.
        ssize_t n = ::read(fd, buffer + got, size - got);
        if (n > 0) {
            got += std::size_t(n);
            // Progress shows the device is alive, so the next empty read may wait again.
            reported_ready = false;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EIO) throw_disconnected();
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                throw_serial_errno("Could not read from " + path_, errno);
        }
        // An empty read or EAGAIN is harmless the first time; straight after a ready report it
        // ends the call.
        if (reported_ready) throw_disconnected();
        short revents = wait_fd(fd, POLLIN, deadline);
        // A timeout is not an error when reading; the caller sees it in the short count.
        if (revents == 0) break;
        // The descriptor was valid at the start of the call, so it was closed during the wait.
        if (revents & POLLNVAL) throw SerialError("Serial port " + path_ + " was closed.", EBADF);
        reported_ready = true;
    }
    return got;
}

// Returns only when the driver has accepted all the data. One deadline covers the whole call, and
// when it passes, part of the data may already be on its way.
void PosixSerialPort::write(std::span<const uint8_t> data) {
    int fd = checked_fd();
    Deadline deadline(write_timeout_);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (errno == EIO) throw_disconnected();
            throw_serial_errno("Could not write to " + path_, errno);
        }
        short revents = wait_fd(fd, POLLOUT, deadline);
        if (revents == 0) throw SerialError("Write timeout");
        if (revents & POLLNVAL) throw SerialError("Serial port " + path_ + " was closed.", EBADF);
        // A hang-up that also reports room for output goes round once more, and the write itself
        // then yields the error.
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT)) throw_disconnected();
    }
}

std::size_t PosixSerialPort::in_waiting() {
    int count = 0;
    if (::ioctl(checked_fd(), FIONREAD, &count) != 0)
        throw_serial_errno("Could not query " + path_, errno);
    return count > 0 ? std::size_t(count) : 0;
}

void PosixSerialPort::reset_input_buffer() {
    if (::tcflush(checked_fd(), TCIFLUSH) != 0)
        throw_serial_errno("Could not discard input of " + path_, errno);
}

void PosixSerialPort::reset_output_buffer() {
    if (::tcflush(checked_fd(), TCOFLUSH) != 0)
        throw_serial_errno("Could not discard output of " + path_, errno);
}

void PosixSerialPort::flush() {
    int fd = checked_fd();
    // Waits until the output has been transmitted; the write timeout does not limit this.
    while (::tcdrain(fd) != 0) {
        if (errno == EINTR) continue;
        throw_serial_errno("Could not drain output of " + path_, errno);
    }
}

// Changes the one line named by bit and leaves the others alone. Throws std::system_error, whose
// code open() examines to pass over devices without modem lines.
void PosixSerialPort::set_modem_bit(int bit, bool state) {
    if (::ioctl(fd_, state ? TIOCMBIS : TIOCMBIC, &bit) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Could not set modem lines of " + path_);
}

// On an open port the new state is recorded after the driver took it; on a closed one it is marked
// for open() to apply.
void PosixSerialPort::set_dtr(bool state) {
    if (fd_ >= 0)
        set_modem_bit(TIOCM_DTR, state);
    else
        dtr_pending_ = true;
    dtr_ = state;
}

void PosixSerialPort::set_rts(bool state) {
    if (fd_ >= 0)
        set_modem_bit(TIOCM_RTS, state);
    else
        rts_pending_ = true;
    rts_ = state;
}

void PosixSerialPort::set_dtr_rts(bool dtr, bool rts) {
    if (fd_ < 0) {
        set_dtr(dtr);
        set_rts(rts);
        return;
    }
    // One TIOCMSET, so that the chip never sees one line changed without the other.
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Could not read modem lines of " + path_);
    // Only these two bits change. With DTR as 2 and RTS as 4, bits 6 with dtr false and rts true
    // becomes 4.
    bits = dtr ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
    bits = rts ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
    if (::ioctl(fd_, TIOCMSET, &bits) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Could not set modem lines of " + path_);
    dtr_ = dtr;
    rts_ = rts;
}

// HUPCL makes the system drop the modem lines at the last close; clearing it leaves them as they
// are. The port must be open, and open() itself does not touch the flag.
void PosixSerialPort::set_hupcl(bool state) {
    int fd = checked_fd();
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Could not read terminal settings of " + path_);
    if (state)
        tio.c_cflag |= HUPCL;
    else
        tio.c_cflag &= ~HUPCL;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Could not set terminal settings of " + path_);
}

}  // namespace zelkor
