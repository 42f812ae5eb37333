#pragma once
// A fixture for suites that talk to the reference index service over the bundled sample: the
// service is started on 127.0.0.1 once per suite and stopped after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "refindex/ReferenceServer.h"
#include "refindex/SampleStructure.h"

namespace navtest {

class SampleServiceTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string error;
    structure_ = refindex::ProductStructure::Load(refindex::SampleStructureText(), "sample", error);
    ASSERT_TRUE(structure_) << error;
    server_ = new refindex::ReferenceServer(structure_);
    ASSERT_TRUE(server_->Start(error)) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    structure_.reset();
  }
  void SetUp() override {
    if (std::getenv("WBXNav_CloudOnPremise")) GTEST_SKIP() << "needs WBXNav_CloudOnPremise unset";
    ASSERT_NE(server_, nullptr);
  }

  static inline std::shared_ptr<const refindex::ProductStructure> structure_;
  static inline refindex::ReferenceServer* server_ = nullptr;
};

}  // namespace navtest
