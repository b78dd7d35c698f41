// What a test needs to run engine, base and outbound code as the program
// does: a setup whose settings, addresses and passwords the test fills in,
// the station over it, an empty nodelist index, the outbound, the run's
// bases and the scan context made of them. The context sees every change
// the test makes to setup.
#pragma once
#include <memory>

#include "makebase.h"
#include "nodelist.h"
#include "outbound.h"
#include "runbases.h"
#include "scancontext.h"
#include "station.h"

struct TestRun {
    TestRun() = default;
    explicit TestRun(const DiskInterface& disk) : outbound(station, disk) {}
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;

    Settings& settings() { return setup.settings; }
    /// A new, unbound base of the kind name asks for, wired to this run's station.
    std::unique_ptr<MessageBase> Base(const std::string& name) { return CreateMessageBase(name, station); }

    Setup setup;
    Station station{setup};
    NodeLists nodelists;
    Outbound outbound{station};
    RunBases bases;
    ScanContext context{station, nodelists, outbound, bases, 0};
};
