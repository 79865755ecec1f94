// Small fixtures for the resource-system tests: a scope over a fixed table of
// entries, a listener that counts its calls, and the resource system held
// up for a test's duration.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLock.h"
#include "core/res/fResScope.h"

// Answers FindRecord from its table and records what it was asked; its part
// answers come from a small table too.
class TableScope : public fResScope {
public:
    struct Row {
        std::string name, extension;
        fResEntry*  entry;
    };
    struct Part {
        std::string name;
        int32_t     query = -1;
        uint32_t    first = 0, second = 0;
        bool        request = true, queue = true, loaded = true;
    };

    std::vector<Row>  rows;
    std::vector<Part> parts;
    std::string       lastName, lastExtension;
    uint32_t          lastHash = 0;
    int               lookups = 0;
    int*              destroyed = nullptr;  // counts destructions when set

    ~TableScope() override {
        if (destroyed) ++*destroyed;
    }

    void Add(const char* name, const char* extension, fResEntry* entry) { rows.push_back({name, extension, entry}); }

    fResEntry* FindRecord(const fString& name, const fString& extension, uint32_t hash) override {
        ++lookups;
        lastName = name.CStr();
        lastExtension = extension.CStr();
        lastHash = hash;
        for (const Row& r : rows)
            if (r.name == name.CStr() && r.extension == extension.CStr()) return r.entry;
        return nullptr;
    }
    void VisitOverlays(fResOverlayVisitor*) override {}

    const Part* FindPart(const fString& name) const {
        for (const Part& p : parts)
            if (p.name == name.CStr()) return &p;
        return nullptr;
    }
    int32_t QueryPart(const fString& name, uint32_t* a, uint32_t* b) override {
        const Part* p = FindPart(name);
        if (!p) return -1;
        if (a) *a = p->first;
        if (b) *b = p->second;
        return p->query;
    }
    bool RequestPart(const fString& name, const fString&, float, uint32_t) override {
        const Part* p = FindPart(name);
        return p && p->request;
    }
    bool QueuePart(const fString& name) override {
        const Part* p = FindPart(name);
        return p && p->queue;
    }
    bool IsPartLoaded(const fString& name) override {
        const Part* p = FindPart(name);
        return p && p->loaded;
    }
    bool HasPart(const fString& name) override { return FindPart(name) != nullptr; }
};

class CountingListener : public fResHandleListener {
public:
    int calls = 0;
    void OnHandleChanged() override { ++calls; }
};

// An entry that reads as present (its data offset is never dereferenced).
inline fResEntry MakeEntry(uint32_t data = 0x100) { return fResEntry{nullptr, data, nullptr, nullptr, nullptr}; }

// Holds the resource system (lock and mutex) for a test.
class ResSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ModuleStartup(GetResModuleRef(), fRes::Init); }
    void TearDown() override { ModuleShutdown(GetResModuleRef(), fRes::Shutdown); }
};
