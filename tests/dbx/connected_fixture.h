#pragma once
// A real tovimar-server and a TSQLConnection with the window's stored settings aimed at it.

#include <gtest/gtest.h>

#include <memory>

#include "platform/dbx/driver_registry.h"
#include "platform/dbx/sql_connection.h"
#include "remote/stored_settings.h"
#include "support/server_process.h"

namespace tovimar::test {

class ConnectedTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dbx::RegisterDataSnapDriver();
        server_ = std::make_unique<ServerProcess>();
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override { remote::ApplyConnectionSettings(connection_, server_->port()); }

    static ServerProcess& server() { return *server_; }

    dbx::TSQLConnection connection_{"SQLConnection1"};

  private:
    static inline std::unique_ptr<ServerProcess> server_;
};

// The message of whatever `f` throws, or "" when it throws nothing.
template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace tovimar::test
