// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <httplib.h>

#include <memory>

#include "TestCabinet.h"
#include "TestSandbox.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik::test {

// A running test cabinet and a client pointed at it, logging at level 1 into a sandbox.
class CabinetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AddRoutes(Cabinet.Server());
        Cabinet.Start();
        Zentik = std::make_unique<TZentik>(TFormatSettings::Russian());
        Zentik->HTTPNativeURL = Cabinet.BaseUrl();
        Zentik->Login = Cabinet.Account().Login;
        Zentik->Password = Cabinet.Account().Password;
        Zentik->LogFileName = Box.File("zentik.log");
        Zentik->DebugLevel = 1;
    }
    // Routes of the test's own, added before the server starts.
    virtual void AddRoutes(httplib::Server&) {}

    std::string Log() const { return ReadFile(Zentik->LogFileName); }
    bool Logged(const std::string& line) const { return Log().find(" " + line + "\r\n") != std::string::npos; }

    TSandbox Box;
    TTestCabinet Cabinet;
    std::unique_ptr<TZentik> Zentik;
};

} // namespace zentik::test
