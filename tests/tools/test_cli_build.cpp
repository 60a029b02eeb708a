// The command line built for one command (what `torvanel` builds to run a
// command that draws nothing) against the whole command line of the same
// program: the same commands, the same help of every command below them, and
// the same answer to command lines that stop in the parse (help, usage errors).
#include "tools/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const DESCRIPTION = "torvanel: offline vector map viewer and GPS navigator";

void build_whole(CLI::App &app) {
    tools_build_app(app, nullptr, nullptr);
}

// The help of cmd and of every command below it, each headed by its path.
void all_help(const CLI::App *cmd, const std::string &path, std::string &out) {
    out += "== " + path + "\n" + cmd->get_formatter()->make_help(cmd, path, CLI::AppFormatMode::Normal);
    for (const CLI::App *s : cmd->get_subcommands([](const CLI::App *) { return true; }))
        all_help(s, path + " " + s->get_name(), out);
}

// The top-level command of that name, nullptr when there is none.
const CLI::App *top(const CLI::App &app, const std::string &name) {
    for (const CLI::App *s : app.get_subcommands([](const CLI::App *) { return true; }))
        if (s->get_name() == name)
            return s;
    return nullptr;
}

std::vector<std::string> top_names(const CLI::App &app) {
    std::vector<std::string> v;
    for (const CLI::App *s : app.get_subcommands([](const CLI::App *) { return true; }))
        v.push_back(s->get_name());
    return v;
}

// What a command line that stops in the parse gives: the exit status and
// the text written, as tools_run_app would show it.
std::string stop_in_parse(CLI::App &app, std::vector<std::string> args) {
    std::vector<const char *> argv{"torvanel"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError &e) {
        std::ostringstream out, err;
        int rc = app.exit(e, out, err);
        return "status " + std::to_string(rc) + "\nout:\n" + out.str() + "err:\n" + err.str() + "what: " + e.what();
    }
    return "parsed";
}

TEST(CliBuild, EachCommandAloneHasTheHelpOfTheWholeCommandLine) {
    CLI::App whole{DESCRIPTION, "torvanel"};
    build_whole(whole);
    std::vector<std::string> names = top_names(whole);
    ASSERT_GT(names.size(), 5u);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        CLI::App one{DESCRIPTION, "torvanel"};
        if (name == "help") {
            // The help of every command needs all of them: the drawing program shows it.
            EXPECT_FALSE(tools_build_command(one, name.c_str()));
            EXPECT_TRUE(top_names(one).empty());
            continue;
        }
        ASSERT_TRUE(tools_build_command(one, name.c_str()));
        std::vector<std::string> built = top_names(one);
        EXPECT_NE(std::find(built.begin(), built.end(), name), built.end());
        for (const std::string &b : built) {
            SCOPED_TRACE(b);
            const CLI::App *w = top(whole, b);
            ASSERT_NE(w, nullptr) << "a command the whole command line lacks";
            std::string want, got;
            all_help(w, "torvanel " + b, want);
            all_help(top(one, b), "torvanel " + b, got);
            EXPECT_EQ(got, want);
        }
    }
    // Every top-level command of the whole command line is built by exactly one name's group.
    for (const char *other : {"gui", "render", "nosuch", "", "--help"}) {
        SCOPED_TRACE(other);
        CLI::App one{DESCRIPTION, "torvanel"};
        EXPECT_FALSE(tools_build_command(one, other));
    }
}

TEST(CliBuild, CommandLinesThatStopInTheParseGetTheSameAnswer) {
    const std::vector<std::vector<std::string>> lines = {
        {"--version"   },
        {            "route",      "--help"},
        {            "route"             },
        {      "route", "--from", "7.42,43.735"},
        {            "route",      "--from", "1,2", "--to", "3,4", "nmea"},
        {       "route",         "--from", "1,2", "--to", "3,4", "--bogus"},
        {              "route",        "--gps", "file:x", "--from", "1,2", "--to", "3,4"},
        {"route",        "--version"},
        {              "route",              "-h"},
        {     "tile"     },
        {         "tile",        "dump"},
        {              "tile",        "dump", "--help"},
        {     "tile",        "check", "a", "b", "c"},
        {"nmea",         "dump", "--help"},
        {          "nmea2gpx"},
        {            "config", "show", "--help"},
        {    "where",         "--help"},
        { "search",           "--help"},
        {                   "index",         "rebuild", "--help"},
        {                  "import",              "--help"},
        {      "drive",       "--help"},
        {"fetch",              "--help"},
        {               "guide"             },
        {                 "guide",              "--help"},
    };
    for (const std::vector<std::string> &line : lines) {
        std::string shown;
        for (const std::string &a : line)
            shown += a + " ";
        SCOPED_TRACE(shown);
        CLI::App whole{DESCRIPTION, "torvanel"};
        build_whole(whole);
        CLI::App one{DESCRIPTION, "torvanel"};
        ASSERT_TRUE(tools_build_command(one, line[0] == "--version" ? nullptr : line[0].c_str()));
        std::string want = stop_in_parse(whole, line);
        ASSERT_NE(want, "parsed") << "the line must stop in the parse, not run the command";
        EXPECT_EQ(stop_in_parse(one, line), want);
    }
}

} // namespace
