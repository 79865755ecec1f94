// Collects the reports of the default channel while it lives, answering
// each with "continue" so fatal kinds return to the caller.
#pragma once
#include <string>
#include <vector>

#include "core/debug/fReport.h"

class ReportCapture : public fReportListener {
public:
    ReportCapture() {
        fReportChannel* channel = GetDefaultReportChannel();
        if (!channel) {
            ReportMessage(kReportTrace, nullptr, "report channel made", "", 0, __FILE__, __LINE__, "");
            channel = GetDefaultReportChannel();
        }
        Attach(channel);
    }
    void OnReport(fReportRecord& r) override {
        texts.push_back(r.text ? r.text : "");
        kinds.push_back(r.kind);
        r.result = kReportResultContinue;
    }
    void Clear() {
        texts.clear();
        kinds.clear();
    }
    std::vector<std::string> texts;
    std::vector<int32_t> kinds;
};
