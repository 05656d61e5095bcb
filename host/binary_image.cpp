/*
 * Reads a library file into memory and decodes its PE or ELF headers by hand, without loading it.
 * read_binary_image tries PE when the bytes begin with MZ, and ELF when they do not or when the PE
 * signature is missing; the reader that recognises the file fills the caller's BinaryImage. Each
 * reader looks for truncation before it walks the name tables, and a cut file still counts as
 * read, with the reason left in truncation. Multi-byte fields go through read_le, so an offset
 * taken from the file may point anywhere.
 */
#include "host/binary_image.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "host/files.h"

namespace host {

namespace {

using Bytes = std::vector<unsigned char>;

// Little-endian reads that answer 0 past the end, so a damaged file gives
// a damaged answer rather than a crash.
std::uint64_t read_le(const Bytes& b, std::uint64_t at, int size) {
    std::uint64_t v = 0;
    // The size is compared with what is left, not at + size with the length: an offset near 2^64
    // would wrap and seem to fit. The first test keeps the subtraction from going below zero.
    if (at > b.size() || b.size() - at < std::uint64_t(size)) return 0;
    // Goes from the last byte down so that the first ends lowest: 50 45 00 00 reads as 0x4550.
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}
std::uint32_t u16(const Bytes& b, std::uint64_t at) { return std::uint32_t(read_le(b, at, 2)); }
std::uint32_t u32(const Bytes& b, std::uint64_t at) { return std::uint32_t(read_le(b, at, 4)); }
std::uint64_t u64(const Bytes& b, std::uint64_t at) { return read_le(b, at, 8); }

// Stops at a zero byte, the end of the file or 4096 characters, so an unterminated name stays
// bounded; an offset past the end gives an empty string.
std::string c_string(const Bytes& b, std::uint64_t at) {
    std::string s;
    while (at < b.size() && b[at] != 0 && s.size() < 4096) s += char(b[at++]);
    return s;
}

std::string end_past(const char* what, const std::string& name, std::uint64_t end, std::size_t size) {
    return what + (" " + name) + " ends at byte " + std::to_string(end) +
           ", past the end of the file (" + std::to_string(size) + " bytes)";
}

// address and size give the section's range once loaded; offset is where its bytes start in the
// file.
struct Section {
    std::uint32_t address, size, offset;
};

// False only when the signature is absent, before anything is written to *image, so the caller can
// still try ELF. A truncated PE file returns true with its exports and imports empty.
bool read_pe(const Bytes& b, BinaryImage* image) {
    // The field at 0x3C holds the offset of the PE signature. Once the signature is found there,
    // pe lies inside a file of at most 64 MiB, so the 32-bit header sums below cannot wrap.
    const std::uint32_t pe = u32(b, 0x3C);
    if (u32(b, pe) != 0x00004550) return false;  // "PE\0\0"
    const std::uint32_t machine = u16(b, pe + 4);
    const std::uint32_t section_count = u16(b, pe + 6);
    const std::uint32_t optional_size = u16(b, pe + 20);
    const std::uint32_t optional = pe + 24;
    const std::uint32_t magic = u16(b, optional);
    image->format = BinaryImage::Format::pe;
    image->bits = magic == 0x20B ? 64 : 32;
    image->library = (u16(b, pe + 22) & 0x2000) != 0;  // IMAGE_FILE_DLL
    image->machine = machine == 0x14C    ? "i386"
                     : machine == 0x8664 ? "x86-64"
                     : machine == 0xAA64 ? "arm64"
                                         : "unknown";
    // The section table follows the optional header, 40 bytes a section. With the signature at
    // 128, optional is 152; an optional header of 240 bytes and three sections then end at 152 +
    // 240 + 120 = 512.
    const std::uint64_t headers_end = std::uint64_t(optional) + optional_size + 40ull * section_count;
    if (headers_end > b.size()) {
        image->truncation = end_past("the", "headers", headers_end, b.size());
        return true;
    }
    // The data directories follow the fixed fields, which are longer in the 64-bit layout. Each
    // entry takes 8 bytes: exports come first, imports second.
    const std::uint32_t directories = optional + (magic == 0x20B ? 112 : 96);

    std::vector<Section> sections;
    for (std::uint32_t i = 0; i < section_count; ++i) {
        const std::uint32_t s = optional + optional_size + i * 40;
        sections.push_back({u32(b, s + 12), u32(b, s + 8), u32(b, s + 20)});
        // IMAGE_SCN_MEM_SHARED: processes that load the file share one copy of this section.
        if (u32(b, s + 36) & 0x10000000) image->shared_section = true;
        // Uses the size in the file, at 16, not the size in memory, at 8, which may include a
        // zero-filled tail that has no bytes here. Only the first section that runs past the end
        // is reported.
        const std::uint64_t end = std::uint64_t(u32(b, s + 20)) + u32(b, s + 16);
        if (u32(b, s + 16) != 0 && end > b.size() && image->truncation.empty())
            image->truncation = end_past("section", c_string(b, s).substr(0, 8), end, b.size());
    }
    if (!image->truncation.empty()) return true;
    // Turns a loaded address into a file offset: with a section at 0x1000 stored from 0x400,
    // 0x1234 becomes 0x634. An address in no section gives the file's size, where reads answer 0
    // and names come out empty.
    auto offset = [&](std::uint32_t rva) -> std::uint64_t {
        for (const Section& s : sections)
            if (rva >= s.address && rva < s.address + s.size)
                return std::uint64_t(rva) - s.address + s.offset;
        return b.size();
    };

    // Only named exports are listed: the directory holds their count at 24 and the address of a
    // table of name addresses at 32. The cap of 65536 bounds the loop when the count is damaged.
    if (const std::uint32_t exports = u32(b, directories)) {
        const std::uint64_t dir = offset(exports);
        const std::uint32_t names = u32(b, dir + 24);
        const std::uint64_t table = offset(u32(b, dir + 32));
        for (std::uint32_t i = 0; i < names && i < 65536; ++i)
            image->exports.push_back(c_string(b, offset(u32(b, table + 4 * i))));
    }
    // Import descriptors are 20 bytes, with the DLL name's address at 12, and a zero there ends
    // the list. Reads past the end also give 0, so a list with no terminator stops too.
    if (const std::uint32_t imports = u32(b, directories + 8)) {
        for (std::uint64_t d = offset(imports); u32(b, d + 12) != 0; d += 20)
            image->imports.push_back(c_string(b, offset(u32(b, d + 12))));
    }
    return true;
}

// Why a 64-bit ELF file is cut short, or nothing: every segment the loader
// maps and every section with bytes in the file must lie inside it, since a
// loader maps a cut file and faults later.
std::string elf_truncation(const Bytes& b) {
    // 64 bytes is the whole ELF64 header; below that, the fields read next would come back as
    // zeros and look like empty tables.
    if (b.size() < 64) return end_past("the", "header", 64, b.size());
    const std::uint64_t segments = u64(b, 32);
    const std::uint32_t segment_size = u16(b, 54), segment_count = u16(b, 56);
    const std::uint64_t sections = u64(b, 40);
    const std::uint32_t entry_size = u16(b, 58), count = u16(b, 60);
    for (const auto& [table, size, n, what] :
         {std::tuple{segments, segment_size, segment_count, "program headers"},
          std::tuple{sections, entry_size, count, "section headers"}}) {
        const std::uint64_t end = table + std::uint64_t(size) * n;
        if (n != 0 && end > b.size()) return end_past("the", what, end, b.size());
    }
    for (std::uint32_t i = 0; i < segment_count; ++i) {
        const std::uint64_t h = segments + std::uint64_t(i) * segment_size;
        // Offset plus size in the file, not size in memory: zero-filled data such as .bss takes no
        // bytes here.
        const std::uint64_t end = u64(b, h + 8) + u64(b, h + 32);
        if (u32(b, h) == 1 && end > b.size())  // PT_LOAD
            return end_past("segment", std::to_string(i), end, b.size());
    }
    auto header = [&](std::uint32_t i) { return sections + std::uint64_t(i) * entry_size; };
    // The field at 62 is the index of the section holding the section names, needed only to name
    // the culprit in the message.
    const std::uint64_t names = u64(b, header(u16(b, 62)) + 24);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t type = u32(b, header(i) + 4);
        const std::uint64_t end = u64(b, header(i) + 24) + u64(b, header(i) + 32);
        if (type != 0 && type != 8 && end > b.size())  // neither SHT_NULL nor SHT_NOBITS
            return end_past("section", c_string(b, names + u32(b, header(i))), end, b.size());
    }
    return {};
}

// The names a whole 64-bit ELF file exports: its dynamic symbols that are
// defined, global or weak, and visible.
std::vector<std::string> elf_exports(const Bytes& b) {
    std::vector<std::string> exports;
    const std::uint64_t sections = u64(b, 40);
    const std::uint32_t entry_size = u16(b, 58), count = u16(b, 60);
    auto header = [&](std::uint32_t i) { return sections + std::uint64_t(i) * entry_size; };
    for (std::uint32_t i = 0; i < count; ++i) {
        if (u32(b, header(i) + 4) != 11) continue;  // SHT_DYNSYM
        const std::uint64_t symbols = u64(b, header(i) + 24);
        const std::uint64_t size = u64(b, header(i) + 32);
        // The symbol table's link field, at 40, is the index of the section holding its strings.
        const std::uint64_t strings = u64(b, header(u32(b, header(i) + 40)) + 24);
        // Starts at the second entry because the first of the 24-byte symbols is reserved and
        // empty. The test against the file's size also covers the direct indexing of b below.
        for (std::uint64_t s = symbols + 24; s + 24 <= symbols + size && s + 24 <= b.size(); s += 24) {
            const unsigned binding = b[s + 4] >> 4, visibility = b[s + 5] & 3;
            const bool defined = u16(b, s + 6) != 0;
            // Bindings 1, 2 and 10 are global, weak and GNU unique; visibilities 0 and 3 are
            // default and protected. An info byte of 0x12, for instance, gives binding 1, a global
            // function. Section index 0 marks a symbol that is imported, not defined.
            if (defined && (binding == 1 || binding == 2 || binding == 10) && (visibility == 0 || visibility == 3))
                exports.push_back(c_string(b, strings + u32(b, s)));
        }
    }
    return exports;
}

// Whether a whole 64-bit ELF file of a library's type is a program built
// position-independent: its dynamic section's flags say so (DF_1_PIE).  An
// interpreter alone does not tell: the C library names one and is a library.
bool elf_pie(const Bytes& b) {
    const std::uint64_t segments = u64(b, 32);
    const std::uint32_t segment_size = u16(b, 54), segment_count = u16(b, 56);
    for (std::uint32_t i = 0; i < segment_count; ++i) {
        const std::uint64_t h = segments + std::uint64_t(i) * segment_size;
        if (u32(b, h) != 2) continue;  // PT_DYNAMIC
        const std::uint64_t from = u64(b, h + 8), size = u64(b, h + 32);
        for (std::uint64_t d = from; d + 16 <= from + size && d + 16 <= b.size(); d += 16) {
            const std::uint64_t tag = u64(b, d);
            if (tag == 0) break;                                              // DT_NULL
            if (tag == 0x6ffffffb) return (u64(b, d + 8) & 0x08000000) != 0;  // DT_FLAGS_1, DF_1_PIE
        }
    }
    return false;
}

bool read_elf(const Bytes& b, BinaryImage* image) {
    if (b.size() < 16 || std::memcmp(b.data(), "\x7F" "ELF", 4) != 0) return false;
    image->format = BinaryImage::Format::elf;
    image->bits = b[4] == 2 ? 64 : 32;
    const std::uint32_t machine = u16(b, 18);
    image->machine = machine == 62 ? "x86-64" : machine == 3 ? "i386"
                     : machine == 183 ? "arm64" : "unknown";
    // Position-independent programs have this type too, so the answer is provisional until elf_pie
    // has looked at the flags below.
    image->library = u16(b, 16) == 3;  // ET_DYN
    if (image->bits != 64) return true;  // only the bitness matters for others
    image->truncation = elf_truncation(b);
    if (!image->truncation.empty()) return true;
    image->exports = elf_exports(b);
    if (image->library && elf_pie(b)) image->library = false;
    return true;
}

// The whole file, when it is a regular one no larger than largest_image.
bool read_file(const std::string& path, Bytes* bytes, std::string* error) {
    std::string read, why;
    if (read_small_file(path, largest_image, &read, &why) == Opened::open) {
        bytes->assign(read.begin(), read.end());
        return true;
    }
    // "it is a folder", "it is larger than 64 MiB": said of the file.
    const std::string_view kind = "it is ";
    *error = why.starts_with(kind) ? path + " is " + why.substr(kind.size()) + ", not a library file"
                                   : "cannot open " + path + ": " + why;
    return false;
}

}  // namespace

bool read_binary_image(const std::string& path, BinaryImage* image, std::string* error) {
    Bytes bytes;
    // On failure *image keeps its old contents, as it is reset only once the bytes are in.
    if (!read_file(path, &bytes, error)) return false;
    *image = {};
    if (bytes.empty()) {
        *error = path + " is empty, not a library";
        return false;
    }
    // An MZ file without the PE signature, such as a plain DOS program, goes on to read_elf, which
    // refuses it by its first bytes.
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z' && read_pe(bytes, image))
        return true;
    if (read_elf(bytes, image)) return true;
    *error = path + " is not a library (neither a PE nor an ELF file)";
    return false;
}

}  // namespace host
