// A session against the test server in engine mode (its SQLite store in the
// fixture's own directory): one environment, connection and statement,
// made by serve() and freed in TearDown with the library back to its state
// before the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/env.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/zql.h"

namespace testsupport {

class EngineSession : public ::testing::Test {
 protected:
  // db is the file name of the server's store inside dir_.
  explicit EngineSession(std::string db = "engine.db") : db_name_(std::move(db)) {}

  void SetUp() override;
  void TearDown() override;

  // Starts the server with c (engine mode and the store path set here) and
  // connects to it.
  void serve(zqltestsrv::config c = {});
  // Environment, connection logged in at at ("host:port") and a statement.
  void connect(const std::string &at);

  // Frees the statement, the connection (logged out) and the environment;
  // serve() or connect() may then make new ones.
  void free_handles();

  // What a fixture made on top of the session, freed before the handles.
  virtual void release() {}
  // Stops the server, after the library is down; a fixture serving from
  // elsewhere stops its own server here.
  virtual void stop_server() { srv_.reset(); }

  // The first diagnostic record of h as "code text", or "none".
  static std::string first(void *h, sdint2 type = DSQL_HANDLE_STMT);

  std::string db_path() const { return dir_ / db_name_; }

  TempDir dir_;
  std::unique_ptr<EnvGuard> svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *st_ = nullptr;

 private:
  std::string db_name_;
};

}  // namespace testsupport
