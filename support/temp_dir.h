#pragma once
// TempDir: a fresh, empty directory for one test, removed with everything in it when the
// TempDir goes away. Not copyable.
//
//   TempDir dir;                       // e.g. /tmp/tovimar-test-Ab12Cd
//   std::filesystem::path db = dir / "tovimar.db";

#include <filesystem>
#include <string_view>

namespace tovimar::test {

class TempDir {
  public:
    // Created under $TMPDIR, else /tmp. Throws std::runtime_error when it cannot be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace tovimar::test
