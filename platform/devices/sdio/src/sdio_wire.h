// The packets between the two halves of the SDIO simulator (one Unix
// sequenced-packet socket): a 4-byte head (type, flags) and the payload.
// Blocks longer than one packet travel as fragments ('w'/'p' with more to
// come, 'W'/'P' closing the block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kz_sdio_wire {

enum : uint8_t {
    kWriteMore = 'w', // host -> chip: a piece of a host block
    kWrite = 'W',     //   the block's last piece
    kLevel = 'L',     //   the reset line's level (flags)
    kClock = 'C',     //   the clock register (4 bytes of payload)
    kWake = 'K',      //   a byte written to the wake node (flags)
    kTakenSeen = 'A', //   the host knows the block was taken
    kTaken = 'T',     // chip -> host: the held block was taken
    kReplyMore = 'p', //   a piece of a reply block
    kReply = 'P',     //   the reply's last piece (flags: interrupt requests)
    kIrq = 'I',       //   the function interrupt (flags: register 0x08's value)
    kNotify = 'N',    //   a rising edge of notify
    kPanic = 'X',     //   a rising edge of reset-out
};

const size_t kHead = 4;
const size_t kPiece = 60000;
const size_t kPacketMax = kHead + kPiece;

// "<root>/.host/sdio.sock", or "" (with a message) when it would not fit a
// socket address.
std::string socket_path();

// Sends one packet; a block in pieces. 0, or -1.
int send_packet(int fd, uint8_t type, uint8_t flags, const void *data, size_t n);
int send_block(int fd, uint8_t more, uint8_t last, uint8_t flags, const void *data, size_t n);

} // namespace kz_sdio_wire
