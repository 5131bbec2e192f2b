// Saving a verified download: the name it takes, never another file's, and nothing left behind
// when it cannot be written.
#include "transfer/saved_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quenra::transfer {
namespace {

namespace fs = std::filesystem;

// Each test runs in its own new directory, which is deleted with everything in it afterwards, so
// names() can be compared with a complete list of what the code under test left behind.
class SavedFile : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenra-saved-XXXXXX").string();
    // mkdtemp writes the real name over the six X characters in place, so it needs a writable
    // string, and the pattern holds the directory's path only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened also reads as an
  // empty string, so an expected "" says nothing about existence; names() settles that.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Lists files and folders at every depth, as paths relative to the test directory. Directory
  // iteration has no fixed order, so the list is sorted by byte value: "." comes before letters,
  // and upper case before lower case.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
      found.push_back(fs::relative(entry.path(), m_dir).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path m_dir;
};

// The span only points at the text and owns nothing. The callers pass string literals, which
// outlive the save.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SavedFileName, PlainNamesOnly) {
  // A leading dot is refused while a leading space is allowed, as long as something visible
  // follows it. Non-ASCII letters pass, but broken UTF-8 does not: \xff can never occur in it, and
  // \xe4\xb8 is a three-byte character without its last byte.
  const std::pair<const char*, bool> cases[] = {
      {"verified-object.bin", true},
      {"object", true},
      {"对象 1.bin", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a/b.bin", false},
      {"../up.bin", false},
      {"/etc/x", false},
      // Names that show something other than what they are, or nothing.
      {"a\nb.bin", false},
      {"a\tb.bin", false},
      {"a\rb.bin", false},
      {"bell\x07.bin", false},
      {"del\x7f.bin", false},
      {"c1\u0085.bin", false},
      {"evil\u202Egnp.exe", false},
      {"x\u202Ay.bin", false},
      {"x\u2066y.bin", false},
      {"x\u2069y.bin", false},
      {"x\u200Fy.bin", false},
      {"x\u061Cy.bin", false},
      {" ", false},
      {"   ", false},
      {"\u3000\u00A0", false},
      {"bad\xff.bin", false},
      {"cut\xe4\xb8.bin", false},
      {" spaced name .bin", true},
      {"\u00E9t\u00E9.bin", true},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(plain_file_name(name), plain) << name;
  // The limit is inclusive: 200 one-byte characters pass and 201 do not.
  EXPECT_TRUE(plain_file_name(std::string(200, 'a')));
  EXPECT_FALSE(plain_file_name(std::string(201, 'a')));
  // The explicit length of 3 keeps the zero byte inside the string. Built from the bare literal,
  // the string would end at "a", which is an acceptable name.
  EXPECT_FALSE(plain_file_name(std::string("a\0b", 3)));
}

// The number goes before the last dot only, so "archive.tar.gz" becomes "archive.tar (2).gz". Zero
// leaves the name unchanged, and a name without a dot gets the number at its end.
TEST(SavedFileName, NumberGoesBeforeTheExtension) {
  EXPECT_EQ(numbered_name("verified-object.bin", 0), "verified-object.bin");
  EXPECT_EQ(numbered_name("verified-object.bin", 1), "verified-object (1).bin");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_name("notes", 12), "notes (12)");
}

TEST_F(SavedFile, TakesTheFirstFreeNameAndLeavesOtherFilesAlone) {
  // The folder "in" does not exist yet, so this save has to create it.
  const auto first = save_new_file(m_dir / "in", "object.bin", as_bytes("first"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), m_dir / "in" / "object.bin");
  // Occupies number 1 with a foreign file. The next save finds both "object.bin" and "object
  // (1).bin" taken and has to go on to number 2.
  std::ofstream(m_dir / "in" / "object (1).bin") << "someone else's";
  const auto second = save_new_file(m_dir / "in", "object.bin", as_bytes("second"));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(), m_dir / "in" / "object (2).bin");
  // No bytes is still a valid download and has to produce a file of length zero.
  const auto empty = save_new_file(m_dir / "in", "empty.bin", {});
  ASSERT_TRUE(empty.ok()) << empty.error();

  EXPECT_EQ(read(m_dir / "in" / "object.bin"), "first");
  EXPECT_EQ(read(m_dir / "in" / "object (1).bin"), "someone else's");
  EXPECT_EQ(read(m_dir / "in" / "object (2).bin"), "second");
  EXPECT_EQ(read(m_dir / "in" / "empty.bin"), "");
  // No temporary file is left.
  EXPECT_EQ(names(), (std::vector<std::string>{"in", "in/empty.bin", "in/object (1).bin", "in/object (2).bin",
                                               "in/object.bin"}));
}

TEST_F(SavedFile, FailsWithTheReasonAndLeavesNothing) {
  // A regular file stands where the folder should be, so neither a folder nor a file inside it can
  // be created.
  std::ofstream(m_dir / "plain-file") << "not a folder";
  const auto saved = save_new_file(m_dir / "plain-file", "object.bin", as_bytes("bytes"));
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("Could not save the file: ")) << saved.error();
  // The folder is usable here, so the name alone causes the refusal, and its text comes without
  // the "Could not save the file: " prefix.
  EXPECT_EQ(save_new_file(m_dir, "../object.bin", as_bytes("bytes")).error(), "Invalid file name");
  EXPECT_EQ(names(), std::vector<std::string>{"plain-file"});
}

// What a save that was killed midway leaves is removed later: only files named as its temporary
// files are, and only old ones (a save under way in another window keeps its file).
TEST_F(SavedFile, StalePartFilesOfThisClientAreRemoved) {
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const char* old_files[] = {
      ".object.bin.0123456789abcdef.part",              // ours, old: removed
      ".verified-object (1).bin.fedcba9876543210.part", // ours, old: removed
      ".object.bin.0123456789ABCDEF.part",              // upper-case hex: not ours
      ".object.bin.0123456789abcde.part",               // 15 digits: not ours
      ".object.bin.0123456789abcdef.partial",           // another suffix
      "object.bin.0123456789abcdef.part",               // not hidden
      ".0123456789abcdef.part",                         // no name
      "notes.txt",
  };
  for (const char* name : old_files) {
    std::ofstream(m_dir / name) << "x";
    // The temporary stream above is closed at the end of its statement. Setting the time before
    // that would be undone, because the flush on closing renews it.
    fs::last_write_time(m_dir / name, old_time);
  }
  std::ofstream(m_dir / ".fresh.bin.00112233445566ff.part") << "a save under way";
  // A directory with a matching name and an old time has to stay: only files are removed.
  fs::create_directory(m_dir / ".dir.bin.0123456789abcdef.part");
  fs::last_write_time(m_dir / ".dir.bin.0123456789abcdef.part", old_time);

  EXPECT_EQ(remove_stale_part_files(m_dir), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{
                         ".0123456789abcdef.part", ".dir.bin.0123456789abcdef.part", ".fresh.bin.00112233445566ff.part",
                         ".object.bin.0123456789ABCDEF.part", ".object.bin.0123456789abcde.part",
                         ".object.bin.0123456789abcdef.partial", "notes.txt", "object.bin.0123456789abcdef.part"}));
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(remove_stale_part_files(m_dir / "missing"), 0u);
}

} // namespace
} // namespace quenra::transfer
