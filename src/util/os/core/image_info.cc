/*
 * Lists the ELF images mapped into the process and reads each image's GNU build id. LoadedImages
 * walks the loader's image list with dl_iterate_phdr. For each image, CollectImage picks the first
 * flagged PT_LOAD, the first executable PT_LOAD and the PT_DYNAMIC header, then fills an
 * ImageInfo; when the loader gives no name it uses the program name or the dynamic section's
 * DT_SONAME. GetBuildId scans every flagged PT_NOTE segment through CollectBuildIds and keeps a
 * result only when exactly one build-id note turns up. An initializer takes one snapshot at
 * process start-up.
 */
#include "util/os/core/image_info.h"

#include <elf.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "absl/strings/str_join.h"
#include "base/commandlineflags.h"
#include "base/logging.h"
#include "base/vantor_initializer.h"

// When true, the start-up snapshot resolves image names to absolute paths.
DECLARE_bool(util_os_core_image_info_use_realpath);

namespace util_os_core {
namespace {

// Rounds up to a multiple of four, the padding used for note names and descriptors: Align4(5) =
// (5+3) & ~3 = 8, and Align4(4) = 4.
uint64_t Align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Writes two lowercase digits per byte, high nibble first, so {0xde, 0x0b} gives "de0b".
std::string Hex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// A null dlpi_name becomes an empty string, so callers only have to test for empty.
std::string ImageName(const dl_phdr_info& image) {
  return image.dlpi_name != nullptr ? image.dlpi_name : "";
}

// The shared-object name from the dynamic section of `image`.
std::string SharedObjectName(const dl_phdr_info& image, const ElfW(Phdr)* dynamic) {
  if (dynamic == nullptr) return "";
  // The dynamic section sits at the load bias plus its p_vaddr. The walk ends at DT_NULL, and the
  // last entry of each tag wins.
  const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(image.dlpi_addr + dynamic->p_vaddr);
  const ElfW(Dyn)* dt_strtab = nullptr;
  const ElfW(Dyn)* dt_strsz = nullptr;
  const ElfW(Dyn)* dt_soname = nullptr;
  for (; dyn->d_tag != DT_NULL; ++dyn) {
    if (dyn->d_tag == DT_STRTAB) dt_strtab = dyn;
    if (dyn->d_tag == DT_STRSZ) dt_strsz = dyn;
    if (dyn->d_tag == DT_SONAME) dt_soname = dyn;
  }
  if (dt_soname == nullptr) return "";
  CHECK(dt_strtab != static_cast<ElfW(Dyn)*>(nullptr));
  CHECK(dt_strsz != static_cast<ElfW(Dyn)*>(nullptr));
  // The soname offset must fall inside the string table, otherwise the process stops.
  CHECK(dt_soname->d_un.d_val < dt_strsz->d_un.d_val);
  // The loader has already relocated DT_STRTAB to an absolute address.
  const char* strtab = reinterpret_cast<const char*>(dt_strtab->d_un.d_ptr);
  return strtab + dt_soname->d_un.d_val;
}

SegmentInfo Segment(const ElfW(Phdr)& p) {
  return SegmentInfo{p.p_offset, p.p_vaddr, p.p_memsz, p.p_align};
}

// dl_iterate_phdr calls this once per image, passing the result vector as data; returning 0 keeps
// the iteration going.
int CollectImage(dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::vector<ImageInfo>*>(data);
  if (info->dlpi_phnum == 0) return 0;
  const ElfW(Phdr)* pt_load = nullptr;
  const ElfW(Phdr)* pt_exec_load = nullptr;
  const ElfW(Phdr)* pt_dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    // Only PT_LOAD headers with some flag set count. The first such header is kept, and so is the
    // first one that is executable.
    if (p.p_type == PT_LOAD && p.p_flags != 0) {
      if (pt_load == nullptr) pt_load = &p;
      if (pt_exec_load == nullptr && (p.p_flags & PF_X) != 0) pt_exec_load = &p;
    }
    if (p.p_type == PT_DYNAMIC) pt_dynamic = &p;
  }
  // An image that has program headers but no flagged PT_LOAD is fatal.
  CHECK(pt_load != static_cast<ElfW(Phdr)*>(nullptr)) << "Missing PT_LOAD segment";
  ImageInfo image;
  image.name = ImageName(*info);
  if (image.name.empty()) {
    // An empty output means this is the first image reported, and it gets the program name. Later
    // unnamed images take their DT_SONAME, or stay empty if they have no dynamic section.
    image.name = out->empty() ? base::GetArgv0() : SharedObjectName(*info, pt_dynamic);
  }
  image.build_id = GetBuildId(*info);
  // The load bias plus the segment's virtual address gives where the segment sits in this process.
  image.start_address = info->dlpi_addr + pt_load->p_vaddr;
  image.size = pt_load->p_memsz;
  image.file_offset = pt_load->p_offset;
  image.first_load = Segment(*pt_load);
  // Without an executable load segment, first_executable_load stays all zeros.
  if (pt_exec_load != nullptr) image.first_executable_load = Segment(*pt_exec_load);
  out->push_back(std::move(image));
  return 0;
}

// Appends the build ids of one note segment to `ids`; false (after logging)
// when the segment itself is corrupt.
bool CollectBuildIds(const dl_phdr_info& image, const ElfW(Phdr)& note,
                     const std::string& name, std::vector<std::string>* ids) {
  // Unequal file and memory sizes reject the whole segment, which makes GetBuildId return empty.
  if (note.p_filesz != note.p_memsz) {
    LOG(ERROR) << "Corrupt NOTE segment in " << name
               << ": filesz: " << note.p_filesz << " memsz: " << note.p_memsz;
    return false;
  }
  const auto* base = reinterpret_cast<const uint8_t*>(image.dlpi_addr + note.p_vaddr);
  const uint64_t size = note.p_memsz;
  uint64_t offset = 0;
  // Each note is a header, then the name padded to four, then the descriptor padded to four. For
  // example, namesz 4 and descsz 20 advance offset by sizeof(header) + 4 + 20. The loop stops once
  // fewer bytes than a header remain.
  while (offset + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    // Copying the header out means the read needs no alignment at base + offset.
    memcpy(&header, base + offset, sizeof(header));
    const uint64_t name_size = Align4(header.n_namesz);
    const uint64_t desc_size = Align4(header.n_descsz);
    // A note that runs past the segment stops the scan. Ids found before it are kept, and true is
    // still returned.
    if (name_size >= size || desc_size >= size ||
        offset + sizeof(header) + name_size + desc_size > size) {
      LOG(ERROR) << "Corrupt note in " << name << " at offset " << offset
                 << " type: " << header.n_type << " namesz: " << header.n_namesz
                 << " descsz: " << header.n_descsz;
      break;
    }
    const uint8_t* note_name = base + offset + sizeof(header);
    // n_namesz 4 covers "GNU" plus its terminating NUL, and memcmp compares that NUL too.
    if (header.n_namesz == 4 && header.n_type == NT_GNU_BUILD_ID &&
        memcmp(note_name, "GNU", 4) == 0) {
      // The descriptor follows the padded name; only its n_descsz bytes become hex.
      ids->push_back(Hex(note_name + name_size, header.n_descsz));
    }
    offset += sizeof(header) + name_size + desc_size;
  }
  return true;
}

// Records the images loaded when process initialisation runs; the record is
// kept for the life of the process.
VantorInitializer image_info_initializer(
    "module", "util_os_core_image_info_initializer", [] {
      new std::vector<ImageInfo>(
          LoadedImages(FLAGS_util_os_core_image_info_use_realpath));
    });

}  // namespace

// Every note segment with flags is read: linkers put the GNU property note
// in a segment of its own before the build id.
std::string GetBuildId(const dl_phdr_info& image) {
  const std::string name = ImageName(image);
  std::vector<std::string> ids;
  for (int i = 0; i < image.dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = image.dlpi_phdr[i];
    // Note segments with no flags are skipped.
    if (p.p_type != PT_NOTE || p.p_flags == 0) continue;
    // One corrupt segment voids the result, even if another segment held a build id.
    if (!CollectBuildIds(image, p, name, &ids)) return "";
  }
  // Exactly one id is the answer; zero ids or several give empty.
  if (ids.size() == 1) return ids[0];
  if (ids.size() > 1) {
    LOG(ERROR) << "Ignoring multiple GNU_BUILD_ID notes in " << name << ": "
               << absl::StrJoin(ids, ", ");
  }
  return "";
}

std::vector<ImageInfo> LoadedImages(bool use_realpath) {
  std::vector<ImageInfo> images;
  // dl_iterate_phdr calls CollectImage for each loaded image, in the loader's order.
  dl_iterate_phdr(&CollectImage, &images);
  if (use_realpath) {
    for (ImageInfo& image : images) {
      char resolved[PATH_MAX];
      // A name that realpath cannot resolve is left as it is.
      if (!image.name.empty() && realpath(image.name.c_str(), resolved) != nullptr) {
        image.name = resolved;
      }
    }
  }
  return images;
}

}  // namespace util_os_core
