#pragma once
// Small general-purpose classes the components are built on: a named component, an ordered
// list of name=value strings, and byte streams.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtl {

// The root of the objects that handlers and proxies pass around as a `Sender`: anything that
// can be destroyed through a pointer to it.
class TObject {
  public:
    virtual ~TObject() = default;
};

// Something with a name that a window owns. Owners free what they own in reverse order of
// creation; a component never frees itself.
class TComponent : public TObject {
  public:
    explicit TComponent(std::string name = {}) : Name(std::move(name)) {}
    ~TComponent() override = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string Name;
};

// An ordered list of "name=value" entries; names compare without regard to ASCII case.
class TStrings {
  public:
    TStrings() = default;
    TStrings(std::initializer_list<std::pair<std::string, std::string>> entries)
        : entries_(entries) {}

    // The value for `name`, or empty when there is none.
    std::string Values(const std::string& name) const;
    std::optional<std::string> Find(const std::string& name) const;
    // Replaces the value in place, or appends a new entry at the end.
    void SetValues(const std::string& name, const std::string& value);
    void Remove(const std::string& name);
    int IndexOfName(const std::string& name) const;
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Names are compared without regard to ASCII letter case: CompareText is negative, zero or
// positive as `a` sorts before, with or after `b`.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Reads never go past the end.
class TStream {
  public:
    virtual ~TStream() = default;
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size() const = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t p) { Seek(p, TSeekOrigin::soBeginning); }
    // Everything from the current position to the end; leaves the position at the end.
    std::string ReadRemaining();
};

// A stream held in memory.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }

    const std::string& Bytes() const { return bytes_; }
    void Clear() {
        bytes_.clear();
        position_ = 0;
    }

  private:
    std::string bytes_;
    std::int64_t position_ = 0;
};

}  // namespace rtl
