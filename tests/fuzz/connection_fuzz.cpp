// The bytes of a whole connection, as the server takes them: frames cut from the stream at
// their headers, each body decoded and handed to the connection's dispatcher, every reply
// encoded, until the stream ends, a frame is refused or the client disconnects. The methods
// are the server's own over a real SQLite file; writing it takes no time on a tmpfs.
//
// The loop repeats the one the server's connections run over their sockets, without the
// sockets: a frame over the limit or cut short ends the connection, a body that does not
// decode is answered with a refusal and ends it.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "server/dispatcher.h"
#include "server/log.h"
#include "server/method_registry.h"
#include "server/options.h"
#include "server/provider.h"
#include "server/server_methods.h"
#include "server/storage/database_url.h"
#include "server/storage/picture_store.h"
#include "tests/fuzz/fuzz_input.h"
#include "wire/protocol.h"

namespace {

// Each database serves this many connections and is then made anew, so that the rows the
// inputs insert, and the packets that list them, stay small.
constexpr int kConnectionsPerDatabase = 100;
constexpr std::uint64_t kMaxFrame = wire::kDefaultMaxFrame;

std::filesystem::path makeDirectory() {
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    if (const char* tmp = std::getenv("TOVIMAR_FUZZ_TMPDIR")) pattern = tmp;
    pattern += "/tovimar-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        tovimar::fuzz::fail("cannot make a temporary directory");
    return pattern;
}

// The server's methods over a database of their own, as the server registers them.
class Backend {
  public:
    explicit Backend(const std::filesystem::path& file)
        : store_(server::storage::openPictureStore(
              server::storage::parseDatabaseUrl("sqlite:" + file.string()))),
          provider_(*store_, server::ProviderOptions{}) {
        server::registerServerMethods(methods_, *store_);
        provider_.registerMethods(methods_);
    }
    const server::MethodRegistry& methods() const { return methods_; }

  private:
    std::unique_ptr<server::storage::PictureStore> store_;
    server::DataSetProvider provider_;
    server::MethodRegistry methods_;
};

class Databases {
  public:
    Databases() : dir_(makeDirectory()) {}
    ~Databases() {
        backend_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const server::MethodRegistry& next() {
        if (!backend_ || ++served_ % kConnectionsPerDatabase == 0) {
            backend_.reset();
            std::error_code ignored;
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(dir_ / (std::string("pictures.db") + suffix), ignored);
            }
            backend_.emplace(dir_ / "pictures.db");
        }
        return backend_->methods();
    }

  private:
    std::filesystem::path dir_;
    std::optional<Backend> backend_;
    unsigned long served_ = 0;
};

Databases* databases = nullptr;

template <typename Reply>
void encodeReply(const Reply& reply) {
    wire::OutgoingFrame frame = wire::encode(reply);
    frame.finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    server::log::setLevel(server::log::Level::Error);
    databases = new Databases();
    std::atexit([] { delete databases; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint32_t lastClientId = 0;
    server::Dispatcher dispatcher(databases->next(), ++lastClientId, server::Options{}.maxCommands);
    std::size_t at = 0;
    while (size - at >= wire::kFrameHeaderSize) {
        const std::uint32_t length = wire::parseFrameHeader(data + at);
        at += wire::kFrameHeaderSize;
        if (length > kMaxFrame || length > size - at) break;
        const wire::SharedBytes body = tovimar::fuzz::bytesOf(data + at, length);
        at += length;
        wire::Request request;
        try {
            request = wire::decodeRequest(body);
        } catch (const wire::DecodeError& e) {
            encodeReply(wire::ErrorReply{static_cast<std::int32_t>(wire::ErrorCode::BadRequest),
                                         std::string("Malformed message: ") + e.what()});
            break;
        }
        const server::Dispatcher::Response response = dispatcher.handle(std::move(request));
        if (response.reply) {
            std::visit([](const auto& reply) { encodeReply(reply); }, *response.reply);
        }
        if (response.endConnection) break;
    }
    return 0;
}
