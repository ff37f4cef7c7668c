// Build step: writes into the linked program the file position of its own
// NoQuery byte, so that CLONE finds the defaults block without searching.
// Only the linked image knows where the block landed; running this after
// every link keeps the stored position true whatever a rebuild moved.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t MarkerLength = 6;

struct Image {
  std::vector<unsigned char> Bytes;

  template <typename T>
  const T* At(uint64_t offset, uint64_t count = 1) const {
    if (offset > Bytes.size() || count * sizeof(T) > Bytes.size() - offset) return nullptr;
    return reinterpret_cast<const T*>(Bytes.data() + offset);
  }
};

// The file position of a symbol's first byte, found through the section that
// holds it; 0 when the symbol or its place in the file is not there.
uint64_t FileOffsetOf(const Image& image, const char* wanted, uint64_t& size) {
  const auto* header = image.At<Elf64_Ehdr>(0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
    return 0;
  const auto* sections = image.At<Elf64_Shdr>(header->e_shoff, header->e_shnum);
  if (!sections) return 0;
  for (unsigned s = 0; s < header->e_shnum; ++s) {
    if (sections[s].sh_type != SHT_SYMTAB) continue;
    const Elf64_Shdr& strtab = sections[sections[s].sh_link];
    const auto* symbols = image.At<Elf64_Sym>(sections[s].sh_offset, sections[s].sh_size / sizeof(Elf64_Sym));
    if (!symbols) return 0;
    for (uint64_t i = 0; i < sections[s].sh_size / sizeof(Elf64_Sym); ++i) {
      const char* name = image.At<char>(strtab.sh_offset + symbols[i].st_name);
      if (!name || std::strcmp(name, wanted) != 0) continue;
      if (symbols[i].st_shndx == SHN_UNDEF || symbols[i].st_shndx >= header->e_shnum) return 0;
      const Elf64_Shdr& holder = sections[symbols[i].st_shndx];
      if (holder.sh_type == SHT_NOBITS) return 0;
      size = symbols[i].st_size;
      return holder.sh_offset + (symbols[i].st_value - holder.sh_addr);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: set_defaults_offset PROGRAM\n");
    return 2;
  }
  Image image;
  {
    std::ifstream in(argv[1], std::ios::binary);
    image.Bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  uint64_t blockSize = 0, slotSize = 0;
  uint64_t block = FileOffsetOf(image, "DefaultSwitches", blockSize);
  uint64_t slot = FileOffsetOf(image, "DefaultsOffset", slotSize);
  if (block == 0 || slot == 0 || blockSize != MarkerLength + 4 || slotSize != 4 ||
      block + MarkerLength + 4 > image.Bytes.size() || slot + 4 > image.Bytes.size()) {
    std::fprintf(stderr, "set_defaults_offset: %s: the defaults block or its offset is not in the file\n", argv[1]);
    return 1;
  }
  uint32_t value = static_cast<uint32_t>(block + MarkerLength);
  unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  std::fstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(slot));
  out.write(reinterpret_cast<const char*>(bytes), 4);
  if (!out) {
    std::fprintf(stderr, "set_defaults_offset: %s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
