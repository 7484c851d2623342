// The add-on library exports exactly its nine entry points: read from the
// library's dynamic symbol table (parsed here with <elf.h>, so the test needs
// no outside tool) and resolved through dlopen as a host would.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kExports = {"get_addon",   "Create",       "Stop",      "Destroy",    "GetStatus",
                                        "HasSettings", "GetSettings", "FreeSettings", "SetSetting"};

std::vector<unsigned char> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies a record out of the file, or reports that it lies outside.
template <typename T>
bool ReadAt(const std::vector<unsigned char>& file, uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

// The names of the symbols a loader can bind to: defined, global or weak,
// code or data, with default visibility. Undefined symbols (what the library
// imports) are ignored. Returns false when the file is not a readable ELF
// file with a dynamic symbol table.
template <typename Ehdr, typename Shdr, typename Sym>
bool DynamicExports(const std::vector<unsigned char>& file, std::set<std::string>* names) {
  Ehdr header;
  if (!ReadAt(file, 0, &header) || header.e_shentsize != sizeof(Shdr)) return false;
  for (unsigned k = 0; k < header.e_shnum; ++k) {
    Shdr symbols;
    Shdr strings;
    if (!ReadAt(file, header.e_shoff + uint64_t{k} * sizeof(Shdr), &symbols)) return false;
    if (symbols.sh_type != SHT_DYNSYM) continue;
    if (!ReadAt(file, header.e_shoff + uint64_t{symbols.sh_link} * sizeof(Shdr), &strings)) return false;
    if (strings.sh_offset > file.size() || file.size() - strings.sh_offset < strings.sh_size) return false;
    for (uint64_t at = 0; at + sizeof(Sym) <= symbols.sh_size; at += sizeof(Sym)) {
      Sym symbol;
      if (!ReadAt(file, symbols.sh_offset + at, &symbol)) return false;
      const unsigned bind = ELF64_ST_BIND(symbol.st_info);
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      const bool bindable = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
      const bool codeOrData = type == STT_FUNC || type == STT_OBJECT || type == STT_GNU_IFUNC ||
                              type == STT_TLS || type == STT_COMMON;
      if (symbol.st_shndx == SHN_UNDEF || !bindable || !codeOrData) continue;
      if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
      if (symbol.st_name >= strings.sh_size) return false;
      const char* name = reinterpret_cast<const char*>(file.data() + strings.sh_offset + symbol.st_name);
      names->insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
    }
    return true;
  }
  return false;
}

TEST(AddonExports, DynamicSymbolTableHoldsExactlyTheNineEntryPoints) {
  const std::vector<unsigned char> file = ReadFile(RILLORA_ADDON_LIBRARY);
  ASSERT_GT(file.size(), size_t{EI_NIDENT}) << RILLORA_ADDON_LIBRARY;
  ASSERT_EQ(std::memcmp(file.data(), ELFMAG, SELFMAG), 0) << "not an ELF file";
  std::set<std::string> exported;
  const bool read = file[EI_CLASS] == ELFCLASS64
                        ? DynamicExports<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, &exported)
                        : DynamicExports<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, &exported);
  ASSERT_TRUE(read) << "no readable dynamic symbol table";
  for (const std::string& name : kExports) EXPECT_TRUE(exported.count(name)) << "missing export: " << name;
  for (const std::string& name : exported) EXPECT_TRUE(kExports.count(name)) << "extra export: " << name;
}

TEST(AddonExports, EveryEntryPointResolvesThroughDlopen) {
  void* library = dlopen(RILLORA_ADDON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const std::string& name : kExports) {
    EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  }
  // Internal names stay hidden.
  for (const char* hidden : {"Start", "Render", "Extra", "_ZN7rillora11RandomFloatEv"}) {
    EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
  }
  dlclose(library);
}

}  // namespace
