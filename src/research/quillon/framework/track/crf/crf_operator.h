// Owns the tracker's random field and every operation on it. Each node is
// one appearance (one person at one frame); its states are the identity
// collection's entries followed by "unidentified". The tracker drives it
// frame by frame: grow the field with the frame's appearances, set the
// potentials, run belief propagation, derive per-node facts (groups, trust,
// speeds), link track ids and write the frame out as appearances; it hands
// whole fields over for storage as segments.
//
// Online, the field keeps only the frames of the last
// max(max_temporal_gap_secs, 3 x history_length_secs) seconds, so memory and
// per-frame time stay flat however long the video runs.
//
// Used by one thread at a time; takes no lock.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_OPERATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_OPERATOR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/track/associate/appearance_associator.h"
#include "research/quillon/framework/track/crf/crf_graph.h"
#include "research/quillon/framework/track/crf/crf_operator_config.pb.h"
#include "research/quillon/framework/track/crf/identity_utils.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/object_collection.pb.h"

namespace quillon {

class CrfOperator {
 public:
  // `online` enables pruning of old frames as the field grows. Fails for a
  // configuration the appearance associator rejects, for a
  // downweight_neutral_embedding_confidence outside (0, 1) and for a
  // collection matching configuration ValidateCollectionMatching refuses.
  static absl::StatusOr<std::unique_ptr<CrfOperator>> Create(
      const CrfOperatorConfig& config, bool online);

  CrfOperator(const CrfOperator&) = delete;
  CrfOperator& operator=(const CrfOperator&) = delete;

  // Growth.

  // Adds one node per appearance at `timestamp` (which must hold no node
  // yet), edges both ways between every two of them, and edges both ways to
  // the close nodes of the frames up to min(history_length_secs,
  // max_temporal_gap_secs) earlier. No edges go to earlier nodes that are
  // excluded, believed unidentified, or whose MAP entry was replaced since
  // they were seen; per new node at most 2 x max_num_messages_per_state go
  // to earlier nodes of one MAP state, nearest frames first.
  // `created_entry_ids[i]` is the entry appearance i created, or -1. No
  // appearances adds the timestamp alone (ALREADY_EXISTS when known).
  // Errors stop the growth where it is.
  absl::Status GrowCrfStructure(const std::vector<Appearance>& appearances,
                                const std::vector<int>& created_entry_ids,
                                int64_t timestamp,
                                const ObjectCollection& collection);
  absl::Status GrowCrfStructure(const std::vector<Appearance>& appearances,
                                int64_t timestamp,
                                const ObjectCollection& collection);

  // Pairs the persons of one frame with its faces (by the first detection's
  // kind), best total first: where the associator scores them above
  // unidentified_similarity_threshold, or, for a person and a face it cannot
  // compare (no detections of one kind), where the face lies in the person's
  // box, high enough for the overlap attachment. Returns a group per
  // appearance: paired and single persons numbered first, then single faces;
  // -1 for other kinds.
  absl::StatusOr<std::vector<int>> AssociateAppearancesIntraFrame(
      const std::vector<const Appearance*>& appearances) const;

  // Potentials of the nodes at `timestamp` and the edges leaving them.

  // Log matching probability of each node against each collection entry,
  // plus the unidentified state; neutral (log 0.5) unless a face carries a
  // usable embedding and `use_embeddings` is set; a node that created an
  // entry is certain of it.
  absl::Status UpdateUnaryPotentials(int64_t timestamp,
                                     const ObjectCollection& collection,
                                     bool use_embeddings);
  // Pairwise tables from the association score of each edge's two nodes
  // (computed anew with `recompute_scores`, else the stored one). Two nodes
  // of one frame and one detection kind get exclusive edges instead.
  absl::Status UpdatePairwisePotentials(int64_t timestamp,
                                        const ObjectCollection& collection,
                                        bool recompute_scores);
  absl::Status ForwardBeliefPropagation(int64_t timestamp);
  absl::Status BackwardBeliefPropagation();

  // After inference at `timestamp`: per-node facts the later steps read.
  // An inconsistent node (a MAP state without its belief or object id)
  // is an INTERNAL error; nodes changed before it stay changed.

  // Object ids per state, the groups of AssociateNodes, then object ids
  // again (the grouping may move MAP states).
  absl::Status PostBeliefPropagationOperations(
      int64_t timestamp, const ObjectCollection& collection);
  // Rebuilds each node's associated_node_ids (its own id first): identified
  // nodes not excluded group by (entry, object id); unidentified and excluded
  // nodes group as persons with their paired faces, and the unidentified
  // half of such a group takes the identity of its most certain excluded
  // half (as unidentified_entry_id, becoming excluded).
  absl::Status AssociateNodes(int64_t timestamp,
                              const ObjectCollection& collection);
  // AssociateNodes at every timestamp, earliest first.
  absl::Status UpdateAssociatedNodes(const ObjectCollection& collection);
  // A node is trustworthy when its second-best belief is below 0.99 times
  // its MAP belief (or it has no second state). INTERNAL for a MAP belief
  // of 0.
  absl::Status MarkUntrustworthyNodes(int64_t timestamp,
                                      const ObjectCollection& collection);
  // Sets created_entry_id of each listed node; ids not in the field are
  // passed over. INTERNAL when the lengths differ.
  absl::Status MarkNodesCreatingEntry(const std::vector<std::string>& node_ids,
                                      const std::vector<int>& created_entry_ids);
  // Each listed node falls back to its own evidence: beliefs from its unary
  // potentials alone, the MAP state from them, and it becomes excluded.
  // INTERNAL for an unknown node or one without potentials.
  absl::Status ProcessRejectedDuplicates(
      const std::vector<std::string>& node_ids);
  // Speeds (pixels per second) of the detections at `timestamp` from the
  // same-state nodes of the previous frame, when it is at most
  // `max_gap_secs` earlier: a trustworthy pair blends the box-centre motion
  // with the earlier speed by speed_update_rate, others carry the earlier
  // speed over; still detections take the mean speed of their group.
  // Excluded nodes and nodes that created an entry only take the group's.
  // INVALID_ARGUMENT for a detection without a box.
  absl::Status ComputeSpeeds(int64_t timestamp, double max_gap_secs);
  // Refreshes the object ids of the nodes held from the collection's
  // entries not replaced since each node's frame. Online the field holds
  // only its live window, so this stays bounded on a long video.
  absl::Status UpdateObjectIds(const ObjectCollection& collection);
  // Nodes at `timestamp` whose own embedding clearly names an identity that
  // another person of the frame holds.
  absl::Status DetectDuplicateObjects(int64_t timestamp,
                                      const ObjectCollection& collection,
                                      std::vector<std::string>* node_ids);
  // Marks the MAP entries of the nodes at `timestamp` (except `node_ids`)
  // as seen then, counting the occurrence when `count_occurrence`.
  absl::Status UpdateObjectCollectionBookkeeping(
      int64_t timestamp, bool count_occurrence,
      const std::vector<std::string>& node_ids, ObjectCollection* collection);

  // Track ids and output.

  // Gives every group of associated nodes at `timestamp` one track id. An
  // identified group continues the track of the most alike of the (at most
  // three, nearest first) earlier groups of its identity within
  // max_temporal_gap_secs, each earlier track going to one group at most,
  // best score first; otherwise it opens the track ++*max_track_id.
  // Unidentified groups keep GetDummyTrackId(). INTERNAL when an earlier
  // group mixes identified and unidentified nodes or its members disagree on
  // their track; track ids already written stay.
  absl::Status AssignTrackIds(int64_t timestamp, int* max_track_id);
  // AssignTrackIds at every timestamp, earliest first.
  absl::Status UpdateTrackIds(int* max_track_id);
  // The best association score between a member of `node`'s group and a
  // member of `earlier_node`'s; -1 when either group is empty.
  absl::Status GetAssociationScoreForLinkingTrack(const CrfNode& node,
                                                  const CrfNode& earlier_node,
                                                  double* score) const;
  // One appearance per group of nodes at `timestamp` (see CrfToAppearances
  // of node_utils), without the configured thumbnail fields.
  absl::Status CrfToAppearances(int64_t timestamp,
                                std::vector<Appearance>* appearances) const;
  // The same for every timestamp held, into a map emptied first.
  absl::Status CrfToAppearances(
      std::map<int64_t, std::vector<Appearance>>* all_appearances) const;
  // Replaces the appearance of each listed node. INTERNAL when the lengths
  // differ or a node is unknown; the nodes before it keep their new ones.
  absl::Status SetAppearances(const std::vector<std::string>& node_ids,
                              const std::vector<Appearance>& appearances);
  // The appearances of the listed nodes (see GetAppearances of node_utils),
  // with, in the second form, the group of each.
  absl::Status GetAppearances(const std::vector<std::string>& node_ids,
                              std::vector<Appearance>* appearances) const;
  absl::Status GetAppearances(const std::vector<std::string>& node_ids,
                              std::vector<Appearance>* appearances,
                              std::vector<int>* group_ids) const;
  // Object records (see identity_utils): updated from the identified nodes
  // at `timestamp`, built from the collection, or cut to its entries.
  absl::Status UpdateObjectsOnline(int64_t timestamp,
                                   const ObjectCollection& collection,
                                   ObjectMap* objects) const;
  absl::Status InitializeObjectsFromCollectionOffline(
      const ObjectCollection& collection, ObjectMap* objects) const;
  absl::Status DeleteOldObjects(const ObjectCollection& collection,
                                ObjectMap* objects) const;

  // Hand-over of whole fields. The id counter travels with the graph, so ids
  // stay unique across segments.

  // A copy of the field.
  CrfGraph Graph() const { return graph_; }
  // Nodes held, without copying the field.
  int64_t NumNodes() const { return graph_.NumNodes(); }
  // Empties the field; the id counter keeps counting.
  void ClearGraph() { graph_.Clear(); }
  // Takes the nodes at `timestamp`, their edges and the timestamp out of the
  // field; NOT_FOUND for a timestamp it does not hold.
  absl::Status EraseTimestamp(int64_t timestamp) {
    return graph_.EraseTimestamp(timestamp);
  }
  // Replaces the field by a copy of `graph`. INTERNAL for null.
  absl::Status MoveGraphToCrf(const CrfGraph* graph);
  // Reduces the field for storage, copies it into `graph` (required) and
  // empties the field; the id counter keeps counting. On an error both stay
  // as they are, apart from the nodes already reduced.
  absl::Status ExtractAndClearGraph(CrfGraph* graph);
  // Drops what only inference needs: unary and pairwise potentials, message
  // values, and the configured thumbnail fields of the appearances. Beliefs,
  // MAP states, object ids, associations and scores stay.
  absl::Status StripGraphToBarebones();
  // Segments are kept in memory only: both always fail with
  // INVALID_ARGUMENT and write or read nothing.
  absl::Status WriteGraphToDisk(absl::string_view path) const;
  absl::Status ReadGraphFromDisk(absl::string_view path);

  // Node selections after inference at `t`: which nodes deserve an identity
  // embedding, may update their entry's exemplars, or may found entries.
  // A node's face is the first face detection of its appearance; its belief
  // ratio is its second-best belief over its MAP belief (INTERNAL for a MAP
  // belief of 0). Output vectors are emptied first and keep what was added
  // before an error; null outputs are fatal.

  // Faces without an embedding whose node hesitates between two identities
  // (belief ratio at least belief_flatness_threshold), ranked by detection
  // priority, or whose colours drifted from their identity's exemplars
  // (below appearance_similarity_threshold), ranked first; at most
  // max_detections_to_embed_per_frame embedded faces per frame, one per
  // person.
  absl::Status SelectNodesForDynamicEmbedding(
      int64_t t, const ObjectCollection& collection,
      std::vector<std::string>* node_ids);
  // Identified nodes that are not excluded, created no entry, carry no bad
  // embedding and are confident (belief ratio below
  // eligible_belief_flatness), with the EntryInfo of each (parallel
  // vectors). must_add is set when the entry has no exemplar with an
  // embedding or the face's colours differ from the entry's exemplars;
  // such faces without an embedding are proposed in `embedding_ids`.
  absl::Status SelectNodesForExemplarUpdate(
      int64_t t, const ObjectCollection& collection,
      std::vector<std::string>* confident_node_ids,
      std::vector<EntryInfo>* entry_info,
      std::vector<std::string>* embedding_ids);
  // Unidentified nodes that may found discovered entries, best candidates
  // first, each followed by the rest of its group, as many as there are
  // free slots under *max_num_discovered_entries plus (with
  // `allow_entry_replace`) discovered entries not seen at `t`. With
  // `allow_raise_cap` the cap is raised to take every candidate.
  // `embed_node_ids` gets per chosen group its member of highest embedding
  // confidence when that exceeds bad_embedding_threshold, within the
  // per-frame embedding budget.
  absl::Status SelectUnidentifiedNodes(
      int64_t t, const ObjectCollection& collection, bool allow_entry_replace,
      bool allow_raise_cap, int* max_num_discovered_entries,
      std::vector<std::string>* unidentified_node_ids,
      std::vector<std::string>* embed_node_ids);
  // The best face-thumbnail score of `appearance` against the exemplars of
  // entry `map_state` that carry a face embedding; -1 when there is none.
  // INTERNAL for a state that is no entry.
  absl::Status ComputeMaxColorSimilarityForNode(
      const Appearance& appearance, int map_state,
      const ObjectCollection& object_collection, double* max_similarity) const;

 private:
  CrfOperator(const CrfOperatorConfig& config, bool online,
              std::unique_ptr<AppearanceAssociator> appearance_associator);

  // Online: erases the frames older than the pruning horizon before `now`.
  absl::Status PruneOldFrames(int64_t now);
  // The edges a -> b and b -> a.
  absl::Status Link(const std::string& a, const std::string& b);
  // Edges from the nodes at `timestamp` to close nodes of earlier frames.
  absl::Status ConnectToEarlierFrames(int64_t timestamp,
                                      const ObjectCollection& collection);
  // Score and tables of the edge from -> to (and of its reverse).
  absl::Status SetPairwisePotentials(int64_t timestamp,
                                     const CrfGraph::EdgeKey& edge,
                                     CrfMessage* message,
                                     const ObjectCollection& collection,
                                     bool recompute_scores);

  // A link of a current group (through its first node) to an earlier track.
  struct LinkCandidate {
    std::string node_id;
    int track_id;
    double score;
  };
  // Adds a candidate per earlier group (at most three, nearest first) of
  // `node`'s identity at the `earlier` timestamps.
  absl::Status FindLinkCandidates(const CrfNode& node,
                                  const std::vector<int64_t>& earlier,
                                  std::vector<LinkCandidate>* candidates);

  const CrfOperatorConfig config_;
  const bool online_;
  CrfGraph graph_;
  const std::unique_ptr<AppearanceAssociator> appearance_associator_;
  // Appearance field paths erased before storage and output.
  const std::vector<std::string> fields_to_erase_;
};

// Clears, on every face detection of `appearance` (required), the fields
// named: "detections.face_detection.thumbnail" (the bytes and their version)
// and "detections.face_detection.thumbnail_array". Other names are ignored.
void EraseThumbnailFieldsFromAppearance(const std::vector<std::string>& names,
                                        Appearance* appearance);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_OPERATOR_H_
