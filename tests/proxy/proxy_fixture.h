#pragma once
// An open connection to a real server for proxies to borrow, what the server logged of it, and
// objects that record their release.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ClientMethods1.h"
#include "platform/midas/client_dataset.h"
#include "tests/dbx/connected_fixture.h"
#include "wire/packet.h"

namespace tovimar::test {

class ProxyTest : public ConnectedTest {
  protected:
    void SetUp() override {
        ConnectedTest::SetUp();
        connection_.Open();
    }

    dbx::TDBXConnection* dbxConnection() { return connection_.DBXConnection(); }

    // What the server logged of this test's connection that begins with one of `kinds`
    // ("prepare", "execute", "close command"), in order, without time, level and client.
    std::vector<std::string> sent(std::vector<std::string> kinds = {"prepare", "execute",
                                                                    "close command"}) {
        const std::string tag =
            "client " + std::to_string(dbxConnection()->ConnectionHandle()) + " ";
        std::vector<std::string> out;
        std::istringstream lines(server().log());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(tag);
            if (at == std::string::npos) continue;
            const std::string event = line.substr(at + tag.size());
            for (const std::string& kind : kinds) {
                if (event.rfind(kind, 0) == 0) {
                    out.push_back(event);
                    break;
                }
            }
        }
        return out;
    }
};

// The names of the objects released so far, in the order of their release.
using Releases = std::vector<std::string>;

template <typename Base>
class Recording : public Base {
  public:
    template <typename... Args>
    Recording(std::string name, Releases& releases, Args&&... args)
        : Base(std::forward<Args>(args)...), name_(std::move(name)), releases_(releases) {}
    ~Recording() override { releases_.push_back(name_); }

  private:
    std::string name_;
    Releases& releases_;
};

using RecordingObject = Recording<rtl::TObject>;
using RecordingStream = Recording<rtl::TMemoryStream>;

// A dataset named `name` that holds the rows keyed `keys`.
class RecordingDataSet : public Recording<midas::TClientDataSet> {
  public:
    RecordingDataSet(const std::string& name, Releases& releases, std::vector<int> keys = {1, 2})
        : Recording<midas::TClientDataSet>(name, releases, name) {
        wire::DataPacket packet;
        packet.fields = {{"Primary_key", wire::FieldKind::Integer, true, false, true, 0},
                         {"Picture", wire::FieldKind::Blob, false, false, false, 0}};
        for (const int key : keys) {
            packet.rows.push_back(
                {wire::Value::int32(key),
                 wire::Value::bytes(wire::SharedBytes::copyOf("picture " + std::to_string(key)))});
        }
        SetData(wire::encodePacket(packet));
    }
};

}  // namespace tovimar::test
