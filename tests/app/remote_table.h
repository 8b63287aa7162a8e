#pragma once
// The picture table of a running tovimar-server, read and filled as another client would:
// its own connection, provider connection and client dataset, with the window's settings.

#include <cstdint>
#include <string>
#include <vector>

#include "remote/picture_client.h"

namespace tovimar::test {

class RemoteTable {
  public:
    explicit RemoteTable(std::uint16_t port) : client_(port) {}

    // A record with a picture for each key, applied in one go.
    void add(const std::vector<int>& keys) {
        dataSet_.Open();
        for (int key : keys) {
            dataSet_.Append();
            dataSet_.FieldByName("Primary_key").SetAsInteger(key);
            dataSet_.FieldByName("Picture").SetAsString("BM picture " + std::to_string(key));
            dataSet_.Post();
        }
        dataSet_.ApplyUpdates(0);
        dataSet_.Close();
    }

    // One record keyed `key` whose picture is `content` as it is (null when empty).
    void put(int key, const std::string& content) {
        dataSet_.Open();
        dataSet_.Append();
        dataSet_.FieldByName("Primary_key").SetAsInteger(key);
        dynamic_cast<midas::TBlobField&>(dataSet_.FieldByName("Picture"))
            .SetAsBytes(wire::SharedBytes::copyOf(content));
        dataSet_.Post();
        dataSet_.ApplyUpdates(0);
        dataSet_.Close();
    }

    // Deletes the record keyed `key`.
    void remove(int key) {
        dataSet_.Open();
        for (dataSet_.First(); !dataSet_.Eof(); dataSet_.Next()) {
            if (dataSet_.FieldByName("Primary_key").AsInteger() == key) {
                dataSet_.Delete();
                break;
            }
        }
        dataSet_.ApplyUpdates(0);
        dataSet_.Close();
    }

    // The picture field's content of the record keyed `key`, as stored.
    std::string content(int key) {
        dataSet_.Open();
        std::string bytes;
        for (dataSet_.First(); !dataSet_.Eof(); dataSet_.Next()) {
            if (dataSet_.FieldByName("Primary_key").AsInteger() == key) {
                bytes = dynamic_cast<midas::TBlobField&>(dataSet_.FieldByName("Picture"))
                            .AsBytes()
                            .toString();
            }
        }
        dataSet_.Close();
        return bytes;
    }

    // The keys the server holds now, in its order.
    std::vector<int> keys() {
        dataSet_.Open();
        std::vector<int> keys;
        for (dataSet_.First(); !dataSet_.Eof(); dataSet_.Next()) {
            keys.push_back(dataSet_.FieldByName("Primary_key").AsInteger());
        }
        dataSet_.Close();
        return keys;
    }

  private:
    remote::PictureClient client_;
    midas::TClientDataSet& dataSet_ = client_.Table();
};

}  // namespace tovimar::test
