// A chip's loader in miniature for the link tests: it answers the commands the host writes to a
// RecordingPort from a register map, a security-info answer and a few switches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "link/slip.h"
#include "unit/recording_port.h"
#include "util/helpers.h"

namespace zelkor::testing {

class FakeRom {
  public:
    using Bytes = std::vector<uint8_t>;

    struct Received {
        uint8_t op;
        Bytes data;
        uint32_t checksum;
    };

    // Register words; an address not in the map reads as 0.
    std::map<uint32_t, uint32_t> regs;
    // The GET_SECURITY_INFO answer (20 or 12 bytes); without one the command is refused as
    // invalid, like the oldest ROMs do.
    std::optional<Bytes> security_info;
    // A running stub answers SYNC with value 0.
    bool stub = false;
    // Register reads refused as invalid (Secure Download Mode).
    bool refuse_register_reads = false;
    // Sync requests to leave unanswered before answering (-1: never answer).
    int ignore_syncs = 0;
    // MEM_END is left unanswered (a ROM jumping straight to the entry).
    bool silent_mem_end = false;
    // Every command received, in order.
    std::vector<Received> received;
    // Writes the host made with WRITE_REG, as (address, value, mask, delay) groups.
    std::vector<std::array<uint32_t, 4>> reg_writes;
    // Called for each command before the built-in answer; returning true means it answered.
    std::function<bool(FakeRom&, const Received&)> handler;

    explicit FakeRom(RecordingPort& port) : port_(port) {
        port_.on_write = [this](RecordingPort&, std::span<const uint8_t> data) { feed(data); };
    }

    // A 20-byte security-info answer.
    static Bytes long_security_info(uint32_t flags, uint32_t chip_id, uint8_t crypt_cnt = 0,
                                    Bytes purposes = Bytes(7, 0), uint32_t api_version = 3) {
        Bytes d;
        put_le32(d, flags);
        d.push_back(crypt_cnt);
        d.insert(d.end(), purposes.begin(), purposes.end());
        put_le32(d, chip_id);
        put_le32(d, api_version);
        return d;
    }
    static Bytes short_security_info(uint32_t flags, uint8_t crypt_cnt = 0) {
        Bytes d;
        put_le32(d, flags);
        d.push_back(crypt_cnt);
        d.insert(d.end(), 7, 0);
        return d;
    }

    int count(uint8_t op) const {
        int n = 0;
        for (const auto& r : received) n += r.op == op;
        return n;
    }

    // Queues one response frame.
    void respond(uint8_t op, uint32_t value, const Bytes& data) {
        Bytes p{0x01, op};
        put_le16(p, uint16_t(data.size()));
        put_le32(p, value);
        p.insert(p.end(), data.begin(), data.end());
        port_.queue_read(slip_encode(p));
    }
    void refuse(uint8_t) { respond(0x00, 0, {1, 5}); }

  private:
    void feed(std::span<const uint8_t> data) {
        for (uint8_t b : data) {
            if (b == SLIP_END) {
                if (in_frame_ && !frame_.empty()) handle(frame_);
                frame_.clear();
                in_frame_ = true;
                continue;
            }
            if (escape_) {
                frame_.push_back(b == SLIP_ESC_END ? SLIP_END : SLIP_ESC);
                escape_ = false;
            } else if (b == SLIP_ESC) {
                escape_ = true;
            } else {
                frame_.push_back(b);
            }
        }
    }

    void handle(const Bytes& packet) {
        if (packet.size() < 8 || packet[0] != 0) return;
        Received r{packet[1], Bytes(packet.begin() + 8, packet.end()), le32(packet.data() + 4)};
        received.push_back(r);
        if (handler && handler(*this, r)) return;
        const Bytes ok{0, 0};
        switch (r.op) {
            case 0x08:  // SYNC
                if (ignore_syncs != 0) {
                    if (ignore_syncs > 0) --ignore_syncs;
                    return;
                }
                for (int i = 0; i < 8; ++i) respond(0x08, stub ? 0 : 0x1234, ok);
                return;
            case 0x0A:  // READ_REG
                if (refuse_register_reads) return refuse(r.op);
                return respond(0x0A, regs[le32(r.data.data())], ok);
            case 0x09:  // WRITE_REG
                for (std::size_t at = 0; at + 16 <= r.data.size(); at += 16) {
                    const uint8_t* g = r.data.data() + at;
                    reg_writes.push_back({le32(g), le32(g + 4), le32(g + 8), le32(g + 12)});
                    const uint32_t mask = le32(g + 8);
                    uint32_t& word = regs[le32(g)];
                    word = (word & ~mask) | (le32(g + 4) & mask);
                }
                return respond(0x09, 0, ok);
            case 0x14:  // GET_SECURITY_INFO
                if (!security_info) return refuse(r.op);
                {
                    Bytes answer = *security_info;
                    answer.insert(answer.end(), ok.begin(), ok.end());
                    return respond(0x14, 0, answer);
                }
            case 0x06:  // MEM_END
                if (silent_mem_end) return;
                return respond(r.op, 0, ok);
            default:
                return respond(r.op, 0, ok);
        }
    }

    RecordingPort& port_;
    Bytes frame_;
    bool in_frame_ = false;
    bool escape_ = false;
};

}  // namespace zelkor::testing
