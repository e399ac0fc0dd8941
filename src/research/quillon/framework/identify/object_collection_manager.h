// Keeps the identity memory of the probabilistic tracker: one collection
// whose entries are the identities the tracker can assign. Entries are
// enrolled from a gallery (never capped, never merged with each other) or
// discovered in the video (capped by `discovered_entry_cap`). Each update
// gives unidentified objects new ids and entry places (taking over the
// stalest discovered entry, raising the cap, or leaving the object out),
// admits exemplars by the change they bring to the collection's quality
// score, and merges near-duplicate entries under shared ids.
//
// Object ids are decimal texts of positive integers; a new identity gets
// `max_object_id` + 1, so no id is handed out twice. The manager keeps no
// pointer to the collection between calls; it holds no lock and starts no
// thread: one call at a time. A failed step stops the operation; what earlier
// steps changed stays.
#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_COLLECTION_MANAGER_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_COLLECTION_MANAGER_H_

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "research/quillon/framework/identify/candidate_exemplar_info.h"
#include "research/quillon/framework/identify/object_collection_manager_config.pb.h"
#include "research/quillon/proto/gallery.pb.h"
#include "research/quillon/proto/object_collection.pb.h"
#include "research/quillon/proto/object_exemplar.pb.h"
#include "research/quillon/proto/object_instance.pb.h"

namespace quillon {

class ObjectCollectionManager {
 public:
  explicit ObjectCollectionManager(const ObjectCollectionManagerConfig& config);

  // Replaces the collection's entries by one per gallery object with gallery
  // exemplars (or per gallery human when there are no objects), decoding
  // their JPEG face thumbnails, then admits their other exemplars. INTERNAL
  // for an object with discovered exemplars, without an id, or with a
  // thumbnail that does not decode as a JPEG of at most 4096 x 4096.
  absl::Status InitializeCollection(Gallery* gallery,
                                    ObjectCollection* collection);

  // UpdateCollection with `replacement_timestamp` -1 (only never-seen
  // discovered entries can be taken over) and the replaced entries dropped.
  absl::Status UpdateCollection(int64_t timestamp,
                                std::vector<ObjectInstance>* objects,
                                ObjectCollection* collection,
                                std::vector<int>* object_indices_for_creation);

  // Gives the unidentified objects new ids (written into `objects`) and
  // entry places, admits exemplars of identified objects and clusters the
  // entries. `object_indices_for_creation` (cleared) lists the objects that
  // got an id and a place; `replaced_entry_ids` is appended the entries
  // emptied for them (those last seen before `replacement_timestamp`).
  absl::Status UpdateCollection(int64_t timestamp,
                                int64_t replacement_timestamp,
                                std::vector<ObjectInstance>* objects,
                                ObjectCollection* collection,
                                std::vector<int>* replaced_entry_ids,
                                std::vector<int>* object_indices_for_creation);

  // Indices of the unidentified objects, duplicates of another object first,
  // then by the configured attribute, largest first. Objects with nothing to
  // offer get the undetermined id ("") and are not listed.
  absl::Status GetUnidentifiedPriorityQueue(
      std::vector<ObjectInstance>* objects,
      std::vector<int>* unidentified_indices) const;

  // Admits exemplars of the identified objects, at most one per object per
  // pass, best impact first, until a pass admits nothing. Admitted
  // exemplars are marked `selected` in the objects' records.
  absl::Status DoCollectionUpdate(int64_t timestamp,
                                  std::vector<ObjectInstance>* objects,
                                  ObjectCollection* collection) const;

  // Places the candidate when the analysis finds it a slot (`result`
  // kSuccess), records its similarities and refreshes the quality score.
  absl::Status UpdateOneExemplar(const ObjectIdentityExemplar* candidate_exemplar,
                                 CandidateExemplarInfo* candidate_exemplar_info,
                                 ObjectCollection* collection,
                                 ObjectCollectionUpdateResult* result) const;

  // Completes the info (entry, list, slot) of a candidate, copies its first
  // embedded face signature into `candidate_signature`, and gives the
  // verdict. INTERNAL for a non-human candidate of a HUMAN collection.
  absl::Status AnalyzeCandidateExemplar(
      const ObjectCollection& collection,
      const ObjectIdentityExemplar* candidate_exemplar,
      CandidateExemplarInfo* candidate_exemplar_info,
      Signature* candidate_signature,
      ObjectCollectionUpdateResult* result) const;

  // The change of the quality score the candidate would bring; written only
  // when the verdict is kSuccess.
  absl::Status ComputeExemplarImpact(
      const ObjectCollection& collection,
      const ObjectIdentityExemplar* candidate_exemplar,
      CandidateExemplarInfo* candidate_exemplar_info,
      double* delta_quality_score, ObjectCollectionUpdateResult* result) const;

  // Clears every entry's `last_updated_timestamp` (at a shot boundary).
  absl::Status ResetLastUpdatedTimestamp(ObjectCollection* collection) const;

  const ObjectCollectionManagerConfig& config() const { return config_; }
  // Only ever grows; the tracker may store back a raised value.
  int64_t discovered_entry_cap() const { return discovered_entry_cap_; }
  void set_discovered_entry_cap(int64_t cap) { discovered_entry_cap_ = cap; }
  // The largest object id seen; never decreases.
  int64_t max_object_id() const { return max_object_id_; }

 private:
  // Writes the next new id into `object`.
  void AssignNewId(ObjectInstance* object);
  // Admits at most one exemplar of `object`; `admitted` tells whether it
  // did.
  absl::Status AdmitBestExemplar(int64_t timestamp, ObjectInstance* object,
                                 ObjectCollection* collection,
                                 bool* admitted) const;

  const ObjectCollectionManagerConfig config_;
  int64_t discovered_entry_cap_;
  int64_t max_object_id_ = 0;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_OBJECT_COLLECTION_MANAGER_H_
