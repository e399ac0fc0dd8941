// The address of one exemplar slot in an identity collection, and the verdict
// of trying to place a candidate exemplar there. Plain values passed between
// the collection manager and the entry, similarity and exemplar utilities.
#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_CANDIDATE_EXEMPLAR_INFO_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_CANDIDATE_EXEMPLAR_INFO_H_

#include <cstdint>
#include <string>

namespace quillon {

// Where a candidate exemplar would go, or where an existing exemplar sits.
struct CandidateExemplarInfo {
  // Object id of the candidate, or of the slot's entry.
  std::string object_id;
  // Target entry; the number of entries for a new one; -1 undetermined.
  int32_t entry_id = -1;
  // Position in the entry's gallery or discovered list; -1 to append or
  // choose.
  int32_t exemplar_index = -1;
  // Selects the gallery list (else the discovered list) for every slot rule.
  bool is_gallery_exemplar = false;
  // `entry_id` is one past the last entry.
  bool is_new_entry = false;
  // `entry_id` names an existing entry that holds no exemplar.
  bool replaces_empty_entry = false;
  // Time of the update (microseconds); -1 when none.
  int64_t timestamp = -1;
};

// Whether `a` and `b` name the same slot: same entry, list and index.
inline bool IsSameSlot(const CandidateExemplarInfo& a,
                       const CandidateExemplarInfo& b) {
  return a.entry_id == b.entry_id &&
         a.is_gallery_exemplar == b.is_gallery_exemplar &&
         a.exemplar_index == b.exemplar_index;
}

// Verdict of analysing a candidate exemplar.
enum class ObjectCollectionUpdateResult {
  // The candidate has a place (`exemplar_index` filled in).
  kSuccess = 0,
  // The target list is at its cap and no slot was named.
  kExemplarListFull = 1,
  // The named slot is past the end of the list.
  kExemplarIndexOutOfRange = 2,
  // The named slot is iconic, or signed while the candidate is not.
  kExemplarSlotProtected = 3,
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_CANDIDATE_EXEMPLAR_INFO_H_
