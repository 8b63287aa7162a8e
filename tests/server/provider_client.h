#pragma once
// The provider "DataSetProvider1" as a test calls it: its three calls over one raw connection,
// and the small pieces of packets the tests build and read.
//
//   ProviderClient client(server.port());
//   client.applyUpdates(deltaOf({inserted(1, 7, picture("seven"))}), 0);
//   EXPECT_THAT(shown(client.open()), ElementsAre("7=seven"));

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/server/raw_client.h"
#include "wire/packet.h"

namespace tovimar::test {

wire::Cell picture(std::string_view bytes);
wire::Row row(int key, wire::Cell picture);
wire::DeltaChange inserted(std::uint32_t id, int key, wire::Cell content);
wire::DeltaChange deleted(std::uint32_t id, int key, wire::Cell content);
wire::DeltaPacket deltaOf(std::vector<wire::DeltaChange> changes,
                          std::pair<std::string, std::string> names = {"Primary_key", "Picture"});

// Each row as "key=picture", the picture as its text, "NULL" or "?" when left out.
std::vector<std::string> shown(const wire::DataPacket& packet);

// Every call throws std::runtime_error when the server answers with an error where the test
// expects none (see ok() in raw_client.h).
class ProviderClient {
  public:
    explicit ProviderClient(std::uint16_t port);

    wire::ReplyOr<wire::ExecuteReply> call(const std::string& method,
                                           std::vector<wire::Value> values);

    struct Records {
        wire::DataPacket packet;
        std::int32_t recsOut = 0;
        wire::ExecuteReply reply;
    };
    Records getRecords(std::int32_t count, std::int32_t options,
                       wire::Value params = wire::Value::null(),
                       wire::Value ownerData = wire::Value::empty());
    // All rows, with the metadata.
    wire::DataPacket open() { return getRecords(-1, 1).packet; }

    struct Applied {
        std::int32_t errorCount = 0;
        std::optional<wire::ErrorPacket> errors;  // none: the result was Null
    };
    Applied applyUpdates(const wire::DeltaPacket& delta, std::int32_t maxErrors);

    wire::ReplyOr<wire::ExecuteReply> rowRequest(int key,
                                                 const std::string& keyName = "Primary_key");

    RawClient& raw() { return client_; }
    std::uint32_t handle(const std::string& method) const { return handles_.at(method); }

  private:
    RawClient client_;
    std::map<std::string, std::uint32_t> handles_;
};

}  // namespace tovimar::test
