#pragma once
// The provider "DataSetProvider1" of "TServerMethods1": the picture table as data packets
// (wire/packet.h) for client datasets, over a PictureStore.
//
//   AS_GetRecords(ProviderName, Count, RecsOut in/out, Options, CommandText, Params in/out,
//                 OwnerData in/out) -> data packet
//     Count -1 asks for all rows, n > 0 for the next n, 0 for none. Options with grReset (2)
//     or grMetaData (1) starts at the first row; otherwise the rows go on after the last one
//     this connection was given. Rows are read afresh for every request, in key order, and
//     RecsOut says how many came. Every packet carries the metadata: the key (Integer,
//     required, key) and the picture (Blob or Graphic, --picture-kind), each under the name
//     the table gives it. Pictures are inline or left out as --blobs says; a NULL or empty
//     picture is always inline, since it costs nothing. CommandText must be empty: the
//     provider runs no SQL of a client's.
//
//   AS_ApplyUpdates(ProviderName, Delta, MaxErrors, ErrorCount in/out, OwnerData in/out)
//                 -> Null | error packet
//     The whole delta in one transaction (PictureStore::apply). ErrorCount: the number of
//     rejected changes. The result is Null when none was rejected, else an error packet with
//     each rejection's message, error code (the database's, or a negative code of the
//     store's) and response: skip, or abort for the one that exceeded MaxErrors.
//
//   AS_RowRequest(ProviderName, Row, RequestType, OwnerData in/out) -> data packet
//     The row that the row packet names by its key, with its pictures, whatever RequestType
//     asks for. A row that is no longer there fails the call.
//
// Params and OwnerData come back as they came. The provider's name matches without regard to
// letter case; any other name fails the call, naming it. A malformed packet fails the call;
// a change the database will not make is a rejection, never a failure.
//
// Thread safety: the provider does not change after construction; its methods run in any
// number of connections at once.

#include <string>
#include <utility>
#include <vector>

#include "server/method_registry.h"
#include "server/options.h"
#include "server/storage/picture_store.h"
#include "wire/data_packet_writer.h"
#include "wire/packet.h"
#include "wire/server_class.h"

namespace server {

class DataSetProvider {
  public:
    static constexpr const char* kName = wire::TServerMethods1::kProviderName;

    // `store` outlives the provider.
    DataSetProvider(storage::PictureStore& store, ProviderOptions options);
    DataSetProvider(const DataSetProvider&) = delete;
    DataSetProvider& operator=(const DataSetProvider&) = delete;

    // Registers the three methods under TServerMethods1; the provider outlives the registry.
    void registerMethods(MethodRegistry& registry);

  private:
    void getRecords(CallContext& call, std::vector<wire::Value>& values) const;
    void applyUpdates(CallContext& call, std::vector<wire::Value>& values) const;
    void rowRequest(CallContext& call, std::vector<wire::Value>& values) const;

    void writeRow(wire::DataPacketWriter& packet, storage::PictureSnapshot& snapshot,
                  const storage::RowSummary& row, bool inlinePictures) const;
    std::vector<storage::PictureChange> changesOf(const wire::DeltaPacket& delta) const;

    storage::PictureStore& store_;
    const ProviderOptions options_;
    std::vector<wire::FieldDef> fields_;
    std::vector<std::pair<std::string, wire::Value>> params_;
};

}  // namespace server
