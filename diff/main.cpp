// sextant-diff: what changed between two builds of a DSP image, and whether
// the new one keeps its memory budget.  Exit status: 0 fine, 2 a budget rule
// broken (after the whole report), 1 trouble.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion/arguments.h"
#include "companion/option_tables.h"
#include "diff/budget.h"
#include "diff/compare.h"
#include "diff/image.h"
#include "diff/junit.h"
#include "diff/markdown.h"
#include "diff/render.h"
#include "base/diagnostics.h"
#include "stack/summary.h"

namespace sextant {

namespace {

constexpr const char *kProgram = "sextant-diff";

const char *const kUsage =
    "Usage: sextant-diff [--format FORMAT] [--top N] [--budget FILE [--junit FILE]] OLD NEW\n"
    "       sextant-diff [--format FORMAT] --budget FILE [--junit FILE] NEW\n";

const char *const kAbout =
    "Compares two builds of a Veltro DSP image (executables or objects, or two\n"
    "archives member by member): variant and tool-chain versions, memory regions,\n"
    "memory per source file, symbols and constants, largest changes first.\n";

const char *const kExit =
    "Exit status: 0 when every budget rule holds (or no budget), 2 when a rule is\n"
    "broken, 1 for trouble (a region either build has but cannot measure is).\n";

constexpr companion::ProgramWords kWords{kProgram, kUsage, kAbout, kExit};

// The roots whose worst case differs between two builds, largest change
// first (a root that appears, disappears or becomes unknown counts as the
// largest), then by name.
std::vector<diff::StackRow> stack_rows(const std::vector<stack::RootDepth> &old,
                                       const std::vector<stack::RootDepth> &now) {
    std::map<std::string, diff::StackRow> rows;
    for (const stack::RootDepth &d : old) {
        diff::StackRow &r = rows[d.key];
        r.root = d.key;
        r.old_words = d.words;
        r.old_known = d.known;
    }
    for (const stack::RootDepth &d : now) {
        diff::StackRow &r = rows[d.key];
        r.root = d.key;
        r.new_words = d.words;
        r.new_known = d.known;
    }
    std::vector<diff::StackRow> out;
    for (auto &[name, r] : rows)
        if (r.old_words != r.new_words || r.old_known != r.new_known)
            out.push_back(std::move(r));
    auto size = [](const diff::StackRow &r) -> uint64_t {
        if (!r.old_words || !r.new_words || !r.old_known || !r.new_known)
            return UINT64_MAX;
        const int64_t d = *r.new_words - *r.old_words;
        return static_cast<uint64_t>(d < 0 ? -d : d);
    };
    std::stable_sort(out.begin(), out.end(), [&](const diff::StackRow &a, const diff::StackRow &b) {
        return size(a) > size(b);
    });
    return out;
}

// Two images compared, or two archives member by member (by name; a member
// of one only is added or removed).
std::vector<diff::MemberComparison> compare_members(const diff::Input *old,
                                                    const diff::Input &now) {
    std::vector<diff::MemberComparison> members;
    if (!now.archive) {
        const diff::Image *o = old ? &old->members[0].second : nullptr;
        members.push_back({"", diff::MemberComparison::Status::compared,
                           diff::compare(o, now.members[0].second)});
        return members;
    }
    std::map<std::string, const diff::Image *> old_members;
    for (const auto &[name, img] : old->members)
        old_members.emplace(name, &img);
    for (const auto &[name, img] : now.members) {
        auto it = old_members.find(name);
        diff::MemberComparison m{name, diff::MemberComparison::Status::compared, {}};
        if (it == old_members.end()) {
            m.status = diff::MemberComparison::Status::added;
            m.comparison = diff::compare(nullptr, img);
        } else {
            m.comparison = diff::compare(it->second, img);
            old_members.erase(it);
        }
        members.push_back(std::move(m));
    }
    for (const auto &[name, img] : old->members)
        if (old_members.count(name))
            members.push_back(
                {name, diff::MemberComparison::Status::removed, diff::compare(nullptr, img)});
    return members;
}

// A region either build has but could not measure fails the run: no verdict
// may rest on a figure that is not there.
std::vector<std::string> unmeasured_regions(const diff::Input *old, const diff::Input &now) {
    std::vector<std::string> unmeasured;
    for (const diff::Input *in : {old, &now})
        if (in)
            for (const auto &[name, img] : in->members)
                for (const diff::Region &r : img.regions)
                    if (!r.measured())
                        unmeasured.push_back(img.name + ": " + (r.code ? "code" : "data") +
                                             " region `" + r.name + "' has no figures: " + r.error);
    return unmeasured;
}

// The budget's rules as a JUnit file, for CI systems to show as test results.
bool write_junit(const std::string &path, const budget::Budget &plan,
                 const budget::Outcome &outcome, std::string &error) {
    const std::string xml = diff::render_junit(plan.path, diff::rule_verdicts(plan, outcome));
    FILE *f = fopen(path.c_str(), "wb");
    const bool ok = f && fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    if (!(f && fclose(f) == 0 && ok))
        error = "cannot write " + path + ": " + strerror(errno);
    return error.empty();
}

} // namespace

int main(int argc, char **argv) {
    std::string format = "text";
    size_t top = 20;
    std::string budget_path, junit_path, stack_notes_path;
    std::vector<std::string> files;
    const auto option = [&](const std::string &a, const std::string &v) -> std::optional<int> {
        if (a == "--json") {
            format = "json";
        } else if (a == "--stack-annotations") {
            return companion::one_file(kWords, a, v, stack_notes_path);
        } else if (a == "--budget") {
            // One file per run: a second would silently replace the first.
            return companion::one_file(kWords, a, v, budget_path, "one budget file per run");
        } else if (a == "--junit") {
            junit_path = v;
        } else if (a == "--format") {
            if (v != "text" && v != "json" && v != "markdown")
                return kWords.usage_error("--format takes text, json or markdown, not `" + v + "'");
            format = v;
        } else if (!companion::whole_number(v, top)) {
            return kWords.trouble("--top takes a whole number, not `" + v + "'");
        }
        return std::nullopt;
    };
    if (std::optional<int> done =
            companion::read_arguments(argc, argv, kWords, companion::diff_options, option, files))
        return *done;
    if (files.size() != 2 && !(files.size() == 1 && !budget_path.empty()))
        return kWords.usage_error(files.empty() ? "no input files" : "wrong number of files");
    if (!junit_path.empty() && budget_path.empty())
        return kWords.usage_error("--junit needs --budget: its test cases are the budget's rules");

    budget::Budget plan;
    if (!budget_path.empty()) {
        std::string error;
        if (!budget::load(budget_path, plan, error))
            return kWords.trouble(error);
    }

    // Warnings the library meets while reading go here: once per input.
    Diagnostics diagnostics(kProgram);
    diagnostics.install();
    diff::init_reading(kProgram);
    std::vector<diff::Input> inputs;
    for (const std::string &f : files) {
        diagnostics.begin_input();
        Expected<diff::Input> in = diff::read_input(f, diagnostics);
        if (!in)
            return kWords.trouble(in.error().text());
        inputs.push_back(std::move(*in));
    }
    const diff::Input *old = inputs.size() == 2 ? &inputs[0] : nullptr;
    const diff::Input &now = inputs.back();
    if (old && old->archive != now.archive)
        return kWords.trouble("cannot compare an archive with a single file: " + old->path + " and " +
                       now.path);
    if (!budget_path.empty() && now.archive)
        return kWords.trouble("a budget applies to a linked image, not to an archive: " + now.path);

    diff::Report report;
    report.old_path = old ? old->path : "";
    report.new_path = now.path;
    report.archives = now.archive;
    std::vector<std::string> warnings;
    report.members = compare_members(old, now);
    for (const diff::Input *in : {old, &now})
        if (in)
            for (const auto &[name, img] : in->members)
                warnings.insert(warnings.end(), img.warnings.begin(), img.warnings.end());
    for (const diff::MemberComparison &m : report.members)
        if (m.comparison.variant_differs)
            warnings.push_back("the variants differ: " + m.comparison.old->variant + " and " +
                               m.comparison.now.variant);

    // Two linked images: each root's worst case old -> new.  A build whose
    // stack cannot be worked out (an object without code, say) leaves the
    // table out with a warning: it decides nothing.  Two builds with the same
    // code cannot differ in it, and are not walked for it (the decoder's pass
    // over every function is most of the cost).  Their code is read from the
    // files again rather than while they are open for the figures: held
    // through the reading of the new build, the old build's code cost 17 MB
    // of peak and 8% of the time on bench's factor-1 images.
    std::vector<stack::RootDepth> new_depths;
    bool new_depths_read = false;
    if (old && !now.archive) {
        Expected<stack::DepthPair> pair =
            stack::root_depths_of_pair(stack::load_code(old->path), stack::load_code(now.path),
                                       stack_notes_path, !plan.stacks.empty());
        if (!pair) {
            warnings.push_back("stack depths not compared: " + pair.error().text());
        } else {
            if (!pair->same_code)
                report.stack = stack_rows(*pair->old, *pair->now);
            if (pair->now) {
                new_depths = std::move(*pair->now);
                new_depths_read = true;
            }
        }
    }

    if (!budget_path.empty()) {
        const diff::Image &img = now.members[0].second;
        budget::Figures fig = diff::figures_of(img);
        // The stack is worked out from the code only for a budget that
        // limits it: it costs a pass of the decoder over every function.
        if (!plan.stacks.empty()) {
            Expected<std::vector<stack::RootDepth>> depths =
                new_depths_read
                    ? std::move(new_depths)
                    : stack::root_depths_of(stack::load_code(now.path), stack_notes_path);
            if (!depths)
                return kWords.trouble(depths.error().text());
            fig.stacks_worked_out = true;
            for (stack::RootDepth &d : *depths)
                fig.stacks.push_back({std::move(d.key), static_cast<uint64_t>(d.words), d.known,
                                      std::move(d.unknown), std::move(d.name)});
        }
        budget::Figures before;
        if (old)
            before = diff::figures_of(old->members[0].second);
        budget::Outcome outcome = budget::check(plan, fig, old ? &before : nullptr);
        std::string junit_error;
        if (!junit_path.empty() && !write_junit(junit_path, plan, outcome, junit_error))
            return kWords.trouble(junit_error);
        if (!outcome.errors.empty()) {
            for (const std::string &e : outcome.errors)
                fprintf(stderr, "%s: %s\n", kProgram, e.c_str());
            return 1;
        }
        warnings.insert(warnings.end(), outcome.warnings.begin(), outcome.warnings.end());
        for (const std::string &n : outcome.notes)
            warnings.push_back(n);
        report.budget = std::move(outcome);
        report.budget_path = budget_path;
    }

    // A region either build has but could not measure fails the run: no
    // verdict may rest on a figure that is not there.
    const std::vector<std::string> unmeasured = unmeasured_regions(old, now);

    diagnostics.begin_input();
    for (const std::string &w : warnings)
        diagnostics.warning(w);
    std::string out;
    if (format == "json")
        out = diff::render_json(report);
    else if (format == "markdown")
        out = diff::render_markdown(report,
                                    report.budget ? diff::rule_verdicts(plan, *report.budget)
                                                  : std::vector<diff::RuleVerdict>{},
                                    top);
    else
        out = diff::render_text(report, top);
    fwrite(out.data(), 1, out.size(), stdout);
    if (fflush(stdout) != 0 || ferror(stdout))
        return kWords.trouble("cannot write the report");
    if (!unmeasured.empty()) {
        for (const std::string &e : unmeasured)
            fprintf(stderr, "%s: %s\n", kProgram, e.c_str());
        return 1;
    }
    return report.budget && !report.budget->broken.empty() ? 2 : 0;
}

} // namespace sextant

int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
