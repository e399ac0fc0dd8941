/*
 * Exercises the path helpers in three settings. With no factory registered, each operation must
 * fail with its exact text. Against an in-memory factory registered for the prefix "/m", which
 * logs every call, the tests check the exact sequence of factory calls and the counters of
 * undeleted entries. With that factory registered as the default local factory beside a real
 * temporary tree, a link to a directory must be deleted as an entry. TreeTest registers the
 * factory in SetUp and clears it in TearDown, and Run empties the call log so each expectation
 * sees one operation only.
 */
#include "file/base/helpers.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/base/errorcode.h"
#include "file/base/file_factory_registration.h"
#include "file/base/filesystem.pb.h"
#include "file/base/testing/in_memory_file_factory.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/task/status.h"

namespace file {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kNoDefault[] =
    "FileFactory 'local_file' not found. The application has not been linked "
    "against the '//file/localfile' library or InitVantor() has not been "
    "called yet.";

// Runs `f` with standard error captured (absolute lookups log the init
// guard's report).
template <typename F>
auto Quietly(F f) {
  // The captured text is read and thrown away so it neither shows in the test log nor stays
  // captured for a later call.
  testing::internal::CaptureStderr();
  auto result = f();
  testing::internal::GetCapturedStderr();
  return result;
}

// The statuses are computed while the array is built, one by one. Paths in the messages appear
// cleaned: "a//b/./c/" becomes "a/b/c".
TEST(NoFactoryTest, OperationsFailWithTheirTexts) {
  struct Case {
    absl::Status got;
    absl::Status want;
  };
  // An empty path is OK for RecursivelyCreateDir with no lookup at all. RecursivelyDelete fails
  // for both relative and absolute paths with the default-factory text kNoDefault.
  const Case cases[] = {
      {RecursivelyCreateDir("a//b/./c/", Defaults()),
       absl::InvalidArgumentError("FileFactory not found for file: a/b/c")},
      {RecursivelyCreateDir(".", Defaults()),
       absl::InvalidArgumentError("FileFactory not found for file: .")},
      {Quietly([] { return RecursivelyCreateDir("/tmp//x", Defaults()); }),
       absl::InvalidArgumentError("FileFactory not found for file: /tmp/x")},
      {RecursivelyCreateDir("", Defaults()), absl::OkStatus()},
      {RecursivelyDelete("rel/x", Defaults()),
       absl::FailedPreconditionError(kNoDefault)},
      {Quietly([] { return RecursivelyDelete("/abs/x", Defaults()); }),
       absl::FailedPreconditionError(kNoDefault)},
      {[] {
         FileStat stat;
         return Stat("a//b", &stat, Defaults());
       }(),
       absl::InvalidArgumentError("FileFactory not found for file: a/b")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// An in-memory tree under the prefix factory "/m" (no local-disk checks).
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "/m" must exist as an entry, because the fake CreateDir refuses a child whose parent is
    // missing, except for the parents "" and "/".
    file_testing::RegisterPrefixFileFactory("/m", &fs_);
    fs_.AddDir("/m");
  }
  void TearDown() override { file_testing::ClearFileFactories(); }

  template <typename F>
  absl::Status Run(F f) {
    fs_.calls.clear();
    return Quietly(f);
  }

  // Deletes the tree at `path` into the counters, which start at 7 so that
  // a test sees whether they were set.
  absl::Status Delete(const std::string& path) {
    // 7 is a value no tested operation produces, so a refused call that leaves the counters alone
    // still shows 7.
    dirs_ = files_ = 7;
    return Run(
        [&] { return RecursivelyDelete(path, &dirs_, &files_, Defaults()); });
  }

  // Shared by every step of a test: entries added in one step are still seen by the next Run.
  file_testing::InMemoryFileFactory fs_;
  int dirs_ = 0, files_ = 0;
};

TEST_F(TreeTest, CreateDirCreatesMissingParents) {
  fs_.AddDir("/m/a");
  EXPECT_TRUE(
      Run([] { return RecursivelyCreateDir("/m/a/b/c", Defaults()); }).ok());
  // The first CreateDir fails NOT_FOUND because /m/a/b is missing. The helper then creates /m/a/b
  // (its parent /m/a exists) and retries /m/a/b/c.
  EXPECT_THAT(fs_.calls, ElementsAre("CreateDir /m/a/b/c", "CreateDir /m/a/b",
                                     "CreateDir /m/a/b/c"));
  // The factory received options with create_dir.internal_recursive set, although the caller
  // passed Defaults(), so the helper works on its own copy.
  EXPECT_TRUE(fs_.last_options.create_dir().internal_recursive());
  EXPECT_TRUE(fs_.Exists("/m/a/b/c"));
}

TEST_F(TreeTest, CreateDirOnExistingEntries) {
  fs_.AddDir("/m/d");
  fs_.AddFile("/m/f");
  EXPECT_TRUE(
      Run([] { return RecursivelyCreateDir("/m/d/", Defaults()); }).ok());
  EXPECT_EQ(
      Run([] { return RecursivelyCreateDir("/m/f", Defaults()); }),
      absl::FailedPreconditionError("/m/f exists, but is not a directory"));
  // The prefix itself is a root directory: nothing to create.
  EXPECT_TRUE(Run([] { return RecursivelyCreateDir("/m", Defaults()); }).ok());
  // Run clears the log each time, so only the last call is checked: the root "/m" needs no factory
  // call.
  EXPECT_THAT(fs_.calls, IsEmpty());
}

// Only NOT_FOUND leads to creating the parent, whether it comes from the FileOp error space or
// from plain absl. PERMISSION_DENIED and WRONG_TYPE are returned after a single call.
TEST_F(TreeTest, CreateDirJudgesFailuresByCanonicalCode) {
  struct Case {
    const char* dir;
    absl::Status failure;
    bool creates_parent;
  };
  const util::ErrorSpace* space = FileOpErrorSpace::Get();
  for (const Case& c :
       {Case{"/m/a", util::MakeStatus(space, PERMISSION_DENIED, "denied"),
             false},
        Case{"/m/b", util::MakeStatus(space, WRONG_TYPE, "wrong type"), false},
        Case{"/m/c", util::MakeStatus(space, NOT_FOUND, "no parent"), true},
        Case{"/m/d", absl::NotFoundError("no parent"), true}}) {
    const std::string path = std::string(c.dir) + "/y";
    // The injected error answers every CreateDir of `path`, so the retry after creating the parent
    // fails again and its status is the result.
    fs_.create_dir_errors[path] = c.failure;
    const absl::Status status =
        Run([&] { return RecursivelyCreateDir(path, Defaults()); });
    EXPECT_EQ(status, c.failure);
    if (c.creates_parent) {
      EXPECT_THAT(fs_.calls, ElementsAre("CreateDir " + path,
                                         "CreateDir " + std::string(c.dir),
                                         "CreateDir " + path));
    } else {
      EXPECT_THAT(fs_.calls, ElementsAre("CreateDir " + path));
    }
  }
}

// A NOT_FOUND that carries the CreateDirRecursed marker makes no parent attempt, so there is a
// single call. The marker payload is stripped from the returned status, while its code, message
// and error-space code are kept.
TEST_F(TreeTest, CreateDirRecursedMarkerIsRemoved) {
  proto2::bridge::MessageSet marker;
  marker.MutableExtension(CreateDirRecursed::message_set_extension);
  fs_.create_dir_errors["/m/p/q"] = util::MakeStatus(
      FileOpErrorSpace::Get(), NOT_FOUND, "parents made", &marker);
  const absl::Status status =
      Run([] { return RecursivelyCreateDir("/m/p/q", Defaults()); });
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(status.message(), "parents made");
  EXPECT_FALSE(util::HasPayload(status));
  EXPECT_EQ(util::status_internal::ErrorSpacePayload::Retrieve(status).code, 3);
  EXPECT_THAT(fs_.calls, ElementsAre("CreateDir /m/p/q"));
}

// "/m//a/./" reaches the factory as "/m/a". IsDirectory on "/m/" cleans to the prefix root, which
// is answered without a Stat.
TEST_F(TreeTest, StatUsesTheCleanedPath) {
  fs_.AddDir("/m/a");
  FileStat stat;
  EXPECT_TRUE(Run([&] { return Stat("/m//a/./", &stat, Defaults()); }).ok());
  EXPECT_THAT(fs_.calls, ElementsAre("Stat /m/a"));
  EXPECT_TRUE(stat.IsDirectory());
  EXPECT_TRUE(Run([] { return IsDirectory("/m/", Defaults()); }).ok());
  EXPECT_THAT(fs_.calls, IsEmpty());  // a root is never statted
}

// Once cleaned, these become "", "/", ".", "..", "../..", "/", "." and "/" (".." above the root is
// dropped). Each is refused before any factory call, with the counters untouched.
// RecursivelyDeleteSlow refuses them too when given null counters.
TEST_F(TreeTest, DeleteRefusesTheRootAndItsParents) {
  fs_.AddDir("/m/a");
  for (const char* path :
       {"", "/", ".", "..", "../..", "/a/..", "a/..", "/m/../.."}) {
    EXPECT_EQ(Delete(path).code(), absl::StatusCode::kInvalidArgument) << path;
    EXPECT_EQ(dirs_, 7);
    EXPECT_EQ(files_, 7);
    EXPECT_THAT(fs_.calls, IsEmpty()) << path;
    EXPECT_EQ(
        RecursivelyDeleteSlow(&fs_, path, nullptr, nullptr, Defaults()).code(),
        absl::StatusCode::kInvalidArgument);
  }
}

// The fake answers a Delete carrying delete.internal_recursive with recursive_delete. OK sets both
// counters to 0 with a single call, and no walk follows.
TEST_F(TreeTest, FactoryTreeDeleteAndItsMarker) {
  fs_.recursive_delete = absl::OkStatus();
  EXPECT_TRUE(Delete("/m/t").ok());
  EXPECT_THAT(fs_.calls, ElementsAre("Delete /m/t"));
  EXPECT_EQ(dirs_, 0);
  EXPECT_EQ(files_, 0);

  proto2::bridge::MessageSet marker;
  DeleteRecursed* left =
      marker.MutableExtension(DeleteRecursed::message_set_extension);
  left->set_undeleted_dirs(2);
  left->set_undeleted_files(3);
  // A failure carrying the DeleteRecursed marker fills the counters from the marker (2 and 3) and
  // comes back without the payload.
  fs_.recursive_delete = util::MakeStatus(FileOpErrorSpace::Get(),
                                          PERMISSION_DENIED, "partly", &marker);
  const absl::Status status = Delete("/m/t");
  EXPECT_EQ(status.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_FALSE(util::HasPayload(status));
  EXPECT_EQ(dirs_, 2);
  EXPECT_EQ(files_, 3);
  EXPECT_THAT(fs_.calls, ElementsAre("Delete /m/t"));
}

// The walk lists the root, then level by level lists the directories of each level and deletes
// that level's files in one batch. Directories are deleted afterwards, deepest level first: d1/d2,
// then d1 and g[1], then t.
TEST_F(TreeTest, WalkDeletesTheWholeTree) {
  for (const char* d : {"/m/t", "/m/t/d1", "/m/t/d1/d2", "/m/t/g[1]"}) {
    fs_.AddDir(d);
  }
  for (const char* f : {"/m/t/f1", "/m/t/d1/f2", "/m/t/g[1]/f3", "/m/g1"}) {
    fs_.AddFile(f);
  }
  EXPECT_TRUE(Delete("/m/t").ok());
  EXPECT_EQ(dirs_, 0);
  EXPECT_EQ(files_, 0);
  for (const char* gone : {"/m/t", "/m/t/d1/d2", "/m/t/g[1]/f3", "/m/t/f1"}) {
    EXPECT_FALSE(fs_.Exists(gone)) << gone;
  }
  EXPECT_TRUE(fs_.Exists("/m/g1"));  // "g[1]" is not a pattern
  EXPECT_THAT(
      fs_.calls,
      ElementsAre("Delete /m/t", "Match /m/t", "Match /m/t/*",
                  "DeleteMultiple /m/t/f1", "Match /m/t/d1/*",
                  "Match /m/t/g\\[1]/*",
                  "DeleteMultiple /m/t/d1/f2 /m/t/g[1]/f3",
                  "Match /m/t/d1/d2/*", "DeleteMultiple /m/t/d1/d2",
                  "DeleteMultiple /m/t/d1 /m/t/g[1]", "DeleteMultiple /m/t"));
}

// A single file is deleted in a batch of its own. A missing path is NOT_FOUND naming the path, and
// the counters are still set to 0 rather than left at 7.
TEST_F(TreeTest, WalkOnASingleFileAndOnAMissingPath) {
  fs_.AddFile("/m/file");
  EXPECT_TRUE(Delete("/m/file").ok());
  EXPECT_THAT(fs_.calls, Contains("DeleteMultiple /m/file"));
  EXPECT_EQ(dirs_, 0);
  EXPECT_EQ(files_, 0);
  EXPECT_EQ(Delete("/m/missing"), absl::NotFoundError("/m/missing"));
  EXPECT_EQ(dirs_, 0);
  EXPECT_EQ(files_, 0);
}

// a's failure becomes the result and counts one file. d is emptied and deleted, but t still holds
// a, so one directory is counted.
TEST_F(TreeTest, WalkCountsWhatStays) {
  for (const char* d : {"/m/t", "/m/t/d"}) fs_.AddDir(d);
  for (const char* f : {"/m/t/a", "/m/t/d/b"}) fs_.AddFile(f);
  fs_.delete_errors["/m/t/a"] = absl::PermissionDeniedError("locked");
  EXPECT_EQ(Delete("/m/t"), absl::PermissionDeniedError("locked"));
  EXPECT_EQ(files_, 1);
  EXPECT_EQ(dirs_, 1);  // /m/t is not empty
  EXPECT_FALSE(fs_.Exists("/m/t/d"));
}

// A directory whose deletion reports NOT_FOUND counts as gone, and the result stays OK.
TEST_F(TreeTest, VanishedEntriesAreNotCounted) {
  for (const char* d : {"/m/t", "/m/t/d"}) fs_.AddDir(d);
  fs_.delete_errors["/m/t/d"] = absl::NotFoundError("gone");
  EXPECT_TRUE(Delete("/m/t").ok());
  EXPECT_EQ(dirs_, 0);
  EXPECT_EQ(files_, 0);

  // A file batch that fails is the result even when only NOT_FOUND.
  fs_.AddDir("/m/u");
  fs_.AddFile("/m/u/f");
  fs_.delete_errors["/m/u/f"] = absl::NotFoundError("gone");
  EXPECT_EQ(Delete("/m/u"), absl::NotFoundError("gone"));
  EXPECT_EQ(files_, 0);
}

// The fake reports ".", "..", a sibling, a name that only shares the prefix, and for the root's
// own match the parent "/m", all as directories. The walk must neither descend into nor delete any
// of them.
TEST_F(TreeTest, WalkIgnoresNamesOutsideTheTree) {
  fs_.AddDir("/m/t");
  fs_.AddDir("/m/other");
  fs_.AddFile("/m/other/keep");
  fs_.extra_matches["/m/t/*"] = {"/m/t/..", "/m/t/.", "/m/other", "/m/t2"};
  fs_.extra_matches["/m/t"] = {"/m"};
  EXPECT_TRUE(Run([] { return RecursivelyDelete("/m/t", Defaults()); }).ok());
  EXPECT_FALSE(fs_.Exists("/m/t"));
  EXPECT_TRUE(fs_.Exists("/m/other/keep"));
  EXPECT_TRUE(fs_.Exists("/m"));
  EXPECT_THAT(fs_.calls, Not(Contains("Match /m/other/*")));
}

// With the default factory, a link to a directory is deleted as an entry,
// never descended into. The factory's tree mirrors a real one on disk.
TEST(DefaultFactoryTreeTest, LinksToDirectoriesAreNotFollowed) {
  // mkdtemp replaces the trailing XXXXXX in place, so `base` becomes the created directory's name.
  const char* tmp = getenv("TEST_TMPDIR");
  std::string base =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/helpers_test_XXXXXX";
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  const std::string tree = base + "/tree", target = base + "/target";
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  // The real link on disk under tree/link is what marks that entry as a symbolic link, although
  // the fake factory reports it as a directory.
  ASSERT_EQ(symlink(target.c_str(), (tree + "/link").c_str()), 0);

  file_testing::InMemoryFileFactory fs;
  file_testing::RegisterFileFactory(FileFactory::local_file, &fs);
  fs.AddDir(tree);
  fs.AddDir(tree + "/link");  // as a factory following links reports it
  fs.AddDir(target);
  fs.AddFile(target + "/keep");
  const absl::Status status =
      Quietly([&] { return RecursivelyDelete(tree, Defaults()); });
  // Unregistered before the checks, so a failing expectation does not leave the fake as the
  // default factory.
  file_testing::ClearFileFactories();

  EXPECT_TRUE(status.ok()) << status;
  EXPECT_THAT(fs.calls, Contains("DeleteMultiple " + tree + "/link"));
  EXPECT_THAT(fs.calls, Not(Contains("Match " + tree + "/link/*")));
  EXPECT_TRUE(fs.Exists(target + "/keep"));
  // The fake's deletions never touch the disk, so the real link and directories are removed here
  // by hand.
  unlink((tree + "/link").c_str());
  rmdir(tree.c_str());
  rmdir(target.c_str());
  rmdir(base.c_str());
}

}  // namespace
}  // namespace file
