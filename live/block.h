// The live block: what a process using the scenario library publishes
// while it runs, for a panel to show and to set its inputs by hand.  The
// same bytes on every platform and bitness, so that a 32-bit panel reads a
// 64-bit host's block and the reverse: fixed-width little-endian integers,
// reals as the bits of their binary64, texts as NUL-terminated bytes, each
// at an offset of its own (docs/panel.md draws them).
//
// Every word is read and written whole, as an atomic of its width.  Where
// several words must agree, they are a group its writer brackets:
// - the scenario and the outputs and the hand state by a sequence word,
//   odd while they are written;
// - the last read of an input by the call its value last changed at,
//   written before the value (`begin`), and the call of the read, written
//   after it (in `end`): a read that answers what the last one did stores
//   `end` alone;
// - an entry of the last calls by its tag, one word that is the whole
//   entry of a read of an input; an entry that has more (a write, a read
//   of a channel that is no input) is marked as being written in its tag
//   before the rest, and tagged again once whole.
// The calls' count is the newest entry of the last calls.
// Only the library writes the block but for its table (`Table`), which
// panels write, one at a time, under its lock.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__i386__)
#include <emmintrin.h>
#endif

#include "interface/layout.h"

namespace live {

static_assert(std::endian::native == std::endian::little, "the block is little-endian, as the words in it");

inline constexpr char magic[8] = {'A', 'F', '-', 'L', 'I', 'V', 'E', '\0'};
inline constexpr std::uint32_t version = 2;
inline constexpr std::uint32_t block_size = 8192;

inline constexpr int input_count = af::analog_input_count + af::binary_input_count;  // as the scenario numbers them
inline constexpr int ring_size = 16;  // the last calls
inline constexpr int log_size = 32;   // the last changes by hand

enum class Platform : std::uint32_t { linux_x86_64 = 1, windows_32 = 2, windows_64 = 3 };

// Where an answer came from.
enum class Origin : std::uint32_t { device = 0, scenario = 1, absent = 2, by_hand = 3 };

// What a panel asks of an input, and what the library does.
enum class Mode : std::uint32_t { released = 0, value = 1, absent = 2, stuck = 3 };
inline constexpr std::uint32_t mode_count = 4;

enum class ScenarioState : std::uint32_t { none = 0, followed = 1, refused = 2 };
enum class Clock : std::uint32_t { calls = 0, reads = 1, seconds = 2 };
enum class ReloadResult : std::uint32_t { none = 0, read = 1, kept = 2 };

// The channels' names, Windows-1252 as the device answers them.
enum Name : int {
    analog_input_name = 0,                                          // nea 0 to 2
    binary_input_name = analog_input_name + af::analog_input_count,  // neb 0 and 1
    analog_output_name = binary_input_name + af::binary_input_count, // nsa 0
    analog_output_real_name,                                         // nsad 0
    relay_name,                                                      // nsb 0 to 3
    name_count = relay_name + af::relay_count,
};

// Written once, before `ready` is 1, and never again.
struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;           // of the whole block
    std::uint32_t ready;          // 1 once the header is whole
    std::uint32_t pid;
    Platform platform;
    std::uint32_t reserved;
    std::int64_t started;         // microseconds since 1970 (UTC): the library's first call
    char program[512];            // UTF-8
    char library[512];            // UTF-8
    char title[128];              // Windows-1252
    char names[name_count][64];   // Windows-1252
};

// Set when the scenario is read, and again at each reload.
struct Scenario {
    std::uint32_t seq;
    ScenarioState state;
    Clock clock;
    std::uint32_t reloads;        // how many were done
    std::uint64_t step;           // the seconds a call or a read advances the clock (binary64)
    std::int64_t clock_start;     // microseconds since 1970: where clock: seconds counts from
    std::uint64_t reload_call;    // the call the last reload was made at
    std::uint32_t reload_request; // the number of the last reload asked that was made
    ReloadResult reload_result;
    char file[512];               // UTF-8
    char message[1488];           // UTF-8: what the library said of it
};

// What the host last wrote, and the call each last changed at.
struct Outputs {
    std::uint32_t seq;
    std::int32_t sa;              // the integer memory of analog output 0
    std::uint64_t sad;            // its real memory (binary64)
    std::uint8_t relays[af::relay_count];  // 0 or 1
    std::uint32_t reserved;
    std::uint64_t sa_changed, sad_changed;
    std::uint64_t relay_changed[af::relay_count];
};

// The last read of an input in the forms of one kind: one store a read,
// three when its answer differs from the last one's.
struct Reading {
    std::uint64_t begin;          // the call `value` last changed at, written before it
    std::uint64_t value;          // binary64 bits, or the integer in the low 32 bits
    std::uint64_t reserved;
    std::uint64_t end;            // the read's tag (call_tag), written last; 0 before any
};

struct Input {
    Reading real;                 // ead, eadouble, eadstr (analog inputs)
    Reading integer;              // ea; eb, ebdouble, ebstr (binary inputs, whose real forms widen it)
};

enum class CallKind : std::uint32_t { other = 0, read = 1, write = 2 };

// One of the last calls, at its number % ring_size.  A read of an input
// is its tag alone (its answer is its input's Reading while that is of the
// same call); a write, and a read of a channel that is no input, have
// `what` and `value` too, bracketed by the tag.
struct LastCall {
    std::uint64_t tag;            // see call_tag
    std::uint64_t what;           // the channel a read read, or the output a write changed (the relay,
                                  // 0 the analog output, -1 none), a 32-bit integer in the low 32 bits
    std::uint64_t value;          // a write's new value of the output, or a read's answer (binary64)
    std::uint64_t reserved;
};

// A tag: the call's number << 16 | being written << 14 | the channel a
// read of an input read << 12 (in_what: `what` has it) | the read's
// Source << 10 | its CallKind << 8 | its export.  A read of an input's
// tag is its reading's `end` too.
inline constexpr int tag_call_shift = 16;
inline constexpr std::uint64_t tag_writing = 1u << 14;
inline constexpr std::uint32_t in_what = 3;  // the channel field of an entry whose `what` and `value` say it
// What follows the number, in 32 bits: a 32-bit x86 makes it with one register.
constexpr std::uint32_t tag_low(CallKind kind, std::uint32_t exported, Origin source = Origin::device,
                                std::uint32_t channel = in_what) {
    return channel << 12 | std::uint32_t(source) << 10 | std::uint32_t(kind) << 8 | exported;
}
constexpr std::uint64_t call_tag(std::uint64_t n, CallKind kind, std::uint32_t exported, Origin source = Origin::device,
                                 std::uint32_t channel = in_what) {
    return n << tag_call_shift | tag_low(kind, exported, source, channel);
}
static_assert(af::analog_input_count <= int(in_what) && af::binary_input_count <= int(in_what));
inline std::uint64_t tag_call(std::uint64_t tag) { return tag >> tag_call_shift; }
inline CallKind tag_kind(std::uint64_t tag) { return CallKind(tag >> 8 & 3); }
inline Origin tag_source(std::uint64_t tag) { return Origin(tag >> 10 & 3); }
inline std::uint32_t tag_channel(std::uint64_t tag) { return std::uint32_t(tag >> 12 & 3); }
inline int tag_export(std::uint64_t tag) { return int(tag & 0xFF); }

// What the library does of the table: each input's hand, as taken.
struct Hand {
    Mode mode;
    std::uint32_t reserved;
    std::uint64_t value;          // binary64: set, or held while stuck
    std::uint64_t since;          // the call it took effect at
    std::uint64_t reserved2;
};

// A change by hand, as it took effect.
struct Change {
    std::uint64_t call;
    std::uint32_t input;
    Mode mode;
    std::uint64_t value;          // binary64
};

struct Hands {
    std::uint32_t seq;
    std::uint32_t taken;          // the table's `changes` last taken
    Hand inputs[input_count];
    std::uint64_t logged;         // changes logged so far, the last log_size kept at logged % log_size
    Change log[log_size];
};

// What a panel asks, written under `lock`.
struct Asked {
    Mode mode;
    std::uint32_t request;        // the table's `requests` when it was asked
    std::uint64_t value;          // binary64, for Mode::value
};

struct Table {
    std::uint32_t lock;           // the process id of the panel writing it, 0 when none is
    std::uint32_t changes;        // odd while a panel writes, advanced by 2 at each change
    std::uint32_t requests;       // the last request's number
    std::uint32_t reload;         // the number of the last reload asked
    Asked inputs[input_count];
};

struct alignas(64) Block {
    Header header;
    char pad0[2048 - sizeof(Header)];
    Scenario scenario;
    char pad1[4096 - 2048 - sizeof(Scenario)];
    // Written at every call.
    std::uint64_t reserved_calls; // 0 (the newest call is the newest tag of the last calls)
    std::uint64_t reads;          // the reads of inputs, on a clock that counts them
    Outputs outputs;
    char pad2[128 - 16 - sizeof(Outputs)];
    Input inputs[input_count];
    LastCall ring[ring_size];
    Hands hands;
    char pad3[6144 - 4096 - 128 - sizeof(Input) * input_count - sizeof(LastCall) * ring_size - sizeof(Hands)];
    Table table;                  // on lines of its own: the library reads it at every read
    char pad4[block_size - 6144 - sizeof(Table)];
};

// The offsets docs/panel.md gives.
static_assert(offsetof(Block, header.version) == 8 && offsetof(Block, header.ready) == 16 &&
              offsetof(Block, header.pid) == 20 && offsetof(Block, header.started) == 32 &&
              offsetof(Block, header.program) == 40 && offsetof(Block, header.library) == 552 &&
              offsetof(Block, header.title) == 1064 && offsetof(Block, header.names) == 1192 && sizeof(Header) == 1896);
static_assert(offsetof(Block, scenario) == 2048 && offsetof(Block, scenario.step) == 2064 &&
              offsetof(Block, scenario.reload_request) == 2088 && offsetof(Block, scenario.file) == 2096 &&
              offsetof(Block, scenario.message) == 2608 && sizeof(Scenario) == 2048);
static_assert(offsetof(Block, reserved_calls) == 4096 && offsetof(Block, outputs) == 4112 &&
              offsetof(Block, outputs.sad) == 4120 && offsetof(Block, outputs.relays) == 4128 &&
              offsetof(Block, outputs.sa_changed) == 4136 && offsetof(Block, outputs.relay_changed) == 4152 &&
              sizeof(Outputs) == 72);
static_assert(offsetof(Block, inputs) == 4224 && sizeof(Input) == 64 && offsetof(Block, ring) == 4544 &&
              sizeof(LastCall) == 32 && offsetof(Block, hands) == 5056 && offsetof(Block, hands.logged) == 5224 &&
              offsetof(Block, hands.log) == 5232 && sizeof(Change) == 24 && sizeof(Hands) == 944);
static_assert(offsetof(Block, table) == 6144 && offsetof(Block, table.inputs) == 6160 && sizeof(Asked) == 16);
static_assert(sizeof(Block) == block_size);

// A 64-bit word worked whole: on 32-bit x86 in the SSE register that
// reads or writes it.  GCC moves a 64-bit atomic between its two registers
// and that SSE register through the stack: two 32-bit stores and one 64-bit
// load of them, which the store buffer cannot forward, so that each word a
// read stored stalled it (a 32-bit read of an input cost three times the
// 64-bit one); and a tag made in two registers took three more, and
// spilled, in a read's code.  Here the halves go into the SSE register and
// out of it directly, and what a read stores is made there.  An aligned
// 8-byte SSE load or store is single-copy atomic on every x86 with SSE2,
// as the atomic's own is; the compiler keeps each in its place.
#if defined(__i386__)
using Word = __m128i;
inline Word word_of(const std::uint64_t& word) {
    __m128i v;
    asm volatile("movq %1, %0" : "=x"(v) : "m"(word));
    return v;
}
inline void put_word(std::uint64_t& word, Word v) { asm volatile("movq %1, %0" : "=m"(word) : "x"(v)); }
inline Word word_of(std::uint32_t low) { return _mm_cvtsi32_si128(int(low)); }
inline Word word_of_value(std::uint64_t value) {
    return _mm_unpacklo_epi32(word_of(std::uint32_t(value)), word_of(std::uint32_t(value >> 32)));
}
inline std::uint64_t value_of(Word v) {
    return std::uint32_t(_mm_cvtsi128_si32(v)) | std::uint64_t(std::uint32_t(_mm_cvtsi128_si32(_mm_srli_epi64(v, 32))))
                                                     << 32;
}
inline Word real_word(double value) { return _mm_castpd_si128(_mm_set_sd(value)); }
inline Word plus_one(Word v) { return _mm_add_epi64(v, word_of(1u)); }
inline Word tag_of(Word n, std::uint32_t low) { return _mm_or_si128(_mm_slli_epi64(n, tag_call_shift), word_of(low)); }
inline std::uint32_t low_half(Word v) { return std::uint32_t(_mm_cvtsi128_si32(v)); }
inline bool same(Word a, Word b) { return (_mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) & 0xFF) == 0xFF; }
#endif

// A word of the block, read and written whole.
template <class T>
inline T load(const T& word, std::memory_order order = std::memory_order_relaxed) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
#if defined(__i386__)
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        const std::uint64_t value = value_of(word_of(word));
        if (order != std::memory_order_relaxed) std::atomic_signal_fence(std::memory_order_acquire);
        return value;
    }
#endif
    return std::atomic_ref<T>(const_cast<T&>(word)).load(order);
}
template <class T>
inline void store(T& word, T value, std::memory_order order = std::memory_order_relaxed) {
#if defined(__i386__)
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (order != std::memory_order_relaxed) std::atomic_signal_fence(std::memory_order_release);
        put_word(word, word_of_value(value));
        if (order == std::memory_order_seq_cst) std::atomic_thread_fence(std::memory_order_seq_cst);
        return;
    }
#endif
    std::atomic_ref<T>(word).store(value, order);
}

#if defined(__i386__)
inline void put(std::uint64_t& word, Word v) {
    std::atomic_signal_fence(std::memory_order_release);
    put_word(word, v);
}
#else
// Elsewhere an integer.
using Word = std::uint64_t;
inline Word word_of(const std::uint64_t& word) { return load(word); }
inline void put(std::uint64_t& word, Word v) { store(word, v, std::memory_order_release); }
inline Word word_of(std::uint32_t low) { return low; }
inline Word real_word(double value) { return std::bit_cast<std::uint64_t>(value); }
inline Word plus_one(Word v) { return v + 1; }
inline Word tag_of(Word n, std::uint32_t low) { return n << tag_call_shift | low; }
inline std::uint32_t low_half(Word v) { return std::uint32_t(v); }
inline bool same(Word a, Word b) { return a == b; }
#endif

inline std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }
inline double real(std::uint64_t bits) { return std::bit_cast<double>(bits); }

}  // namespace live
