// Flags of the file library's units. Nothing in this library reads them; each
// keeps its default.
#include "base/commandlineflags.h"

DEFINE_int32(aiopipe_log, 0, "Logging level of the asynchronous-I/O pipe.");
// Per its help text, the default is only the first scan window, which is then doubled.
DEFINE_int64(checkpointing_hack_initial_suffix_bytes, 2048576,
             "Bytes at the end of a checkpoint file first scanned for recent "
             "valid records; doubled until enough are found.");
DEFINE_bool(filename_map_remote_port, true,
            "Replace port 4901 of a remote host by 4903 when parsing names.");
DEFINE_bool(keep_remote_paths_to_local_host, false,
            "Keep a remote path that addresses the local host instead of "
            "turning it into the local path.");
// Unlike the retired flags below, this one is still defined with a type and a default, though its
// help text says it has no effect.
DEFINE_bool(use_replicated_files, false, "Deprecated, no effect.");
DEFINE_int32(mbs_to_copy_at_a_time, 1, "Megabytes per step of a byte copy.");
// By its help text, the default of -1 means a copy never syncs at a fixed interval.
DEFINE_int32(mbs_to_flush_at_a_time, -1,
             "When above 0, sync at least every that many megabytes of a "
             "copy.");
DEFINE_string(fileops_default_priority, "",
              "Default priority name of file operations.");
DEFINE_int64(copy_bwlimit, 0, "Copy rate limit in KB/s; 0 or less for none.");

// Each retired flag is given only its name and a type name, with no default or help text. These
// are static objects of this unit.
static base::RetiredFlag retired_keep_checksum_for_checkpoints(
    "keep_checksum_for_checkpoints", "bool");
static base::RetiredFlag retired_sync_all_for_checkpoints(
    "sync_all_for_checkpoints", "bool");
static base::RetiredFlag retired_file_attribute_cache_ttl(
    "file_attribute_cache_ttl", "int32");
static base::RetiredFlag retired_file_attribute_gc_threshold(
    "file_attribute_gc_threshold", "int32");
static base::RetiredFlag retired_file_use_direct_io_for_copies(
    "file_use_direct_io_for_copies", "bool");
static base::RetiredFlag retired_file_prefetch_on_open("file_prefetch_on_open",
                                                       "bool");
