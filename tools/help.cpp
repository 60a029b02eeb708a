// The help of the command line, the manual page and the shell completion, all
// made from the one definition of the commands: the options as the command
// modules register them, and the sections below (files, environment, exit
// statuses, examples). `torvanel --help` and `torvanel help COMMAND` show them
// as text; `torvanel help --man FILE` writes them as a troff manual page and
// `torvanel help --bash-completion FILE` as a bash completion script, which
// the build installs, so a new option appears in all of them at once.
#include "tools/commands.h"

#include "core/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One entry of a section: a term and what it means.
struct help_item {
    const char *term;
    const char *text;
};

// What every command shares: shown after the options of `torvanel --help`
// and as sections of the manual page.
constexpr const char *HELP_DESCRIPTION =
    "Without a command, torvanel opens the navigator window (as torvanel gui): the map, the on-screen buttons, the "
    "GPS, routing, search and favourites, worked with the pen, a touch screen or the mouse. The other commands work "
    "without a window: they import OpenStreetMap data, draw a map frame into a PNG file, route, search, fetch tile "
    "files from a map server and read NMEA logs. Machine-readable output is JSON, one object per line.";

constexpr help_item HELP_FILES[] = {
    {"$XDG_CONFIG_HOME/torvanel/ (else ~/.config/torvanel/)",
     "the configuration directory: config.txt (the settings, key=value lines) and favorites.txt (the favourites)"},
    {"$XDG_DATA_HOME/torvanel/map/ (else ~/.local/share/torvanel/map/)",
     "the map data directory: the tile files mlonXlatY.mapdata and the name index search.mapidx"                 },
    {"$XDG_STATE_HOME/torvanel/log/ (else ~/.local/state/torvanel/log/)",
     "the log directory: NMEA logs and the trace logfile.txt"                                                    },
    {"PREFIX/share/torvanel/sample/",
     "the sample map (Monaco, (C) OpenStreetMap contributors, ODbL) and a recorded drive on its roads; the first start "
     "of the navigator copies the map into an empty map data directory"                                          },
};

constexpr help_item HELP_ENVIRONMENT[] = {
    {"XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, HOME", "choose the default directories (see FILES)"                                   },
    {"XDG_RUNTIME_DIR",                                      "holds the socket through which a second navigator hands over to the first one"},
    {"TORVANEL_TRACE=1",                                     "writes the trace to logfile.txt in the log directory (as --trace)"            },
    {"DISPLAY, WAYLAND_DISPLAY, SDL_VIDEODRIVER",            "the display the navigator window opens on"                                    },
};

constexpr help_item HELP_EXIT[] = {
    {"0", "success; also when a second navigator brought the running one to the front"},
    {"1", "the command failed; one line on standard error says why"                   },
    {"2", "a usage error on the command line"                                         },
};

// Examples, by command path ("" for torvanel itself).
struct help_example {
    // A path as find_command takes it, names joined by one space. A path that leads to no visible
    // command makes help --man and help --bash-completion fail, because set_footers records it in
    // help_missing.
    const char *command;
    const char *line;
    const char *text;
};

constexpr help_example HELP_EXAMPLES[] = {
    {"",            "torvanel --gps gpsd:localhost:2947",                                                                     "open the navigator and follow the receiver that gpsd serves"},
    {"gui",         "torvanel gui --data-dir /usr/share/torvanel/sample --gps file:/usr/share/torvanel/sample/drive.nmea",
     "open the sample map and replay its recorded drive"                                                                                                                                   },
    {"render",
     "torvanel render --data-dir /usr/share/torvanel/sample --lon 7.4246 --lat 43.7384 --scale 0.002 -o monaco.png",          "draw Monaco at 2 m per pixel into monaco.png"               },
    {"route",       "torvanel route --data-dir /usr/share/torvanel/sample --from 7.4200,43.7350 --to 7.4300,43.7400 --turns",
     "route across Monaco and list the turns"                                                                                                                                              },
    {"import",      "torvanel import monaco.osm.pbf --out ~/.local/share/torvanel/map",
     "make tile files and the name index of an OpenStreetMap extract"                                                                                                                      },
    {"fetch",       "torvanel fetch --map-server maps.example.org --lon 7.42 --lat 43.73",
     "download the tile file of a position from a map server"                                                                                                                              },
    {"search",      "torvanel search --data-dir /usr/share/torvanel/sample monte",                                            "names that begin with \"monte\""                            },
    {"where",       "torvanel where 7.42 43.73",                                                                              "the cell and the tile file of a position"                   },
    {"config show", "torvanel config show",                                                                                   "the effective settings"                                     },
    {"nmea dump",   "torvanel nmea dump /usr/share/torvanel/sample/drive.nmea",                                               "the position records of an NMEA log"                        },
    {"nmea2gpx",    "torvanel nmea2gpx /usr/share/torvanel/sample/drive.nmea -o drive.gpx",                                   "an NMEA log as a GPX track"                                 },
    {"tile check",  "torvanel tile check ~/.local/share/torvanel/map",                                                        "verify every tile file of a data directory"                 },
    {"guide",
     "torvanel guide --data-dir /usr/share/torvanel/sample --gps file:sim,/usr/share/torvanel/sample/drive.nmea "
     "--to 7.4300,43.7400",                                                                                                   "the manoeuvres along a route for a replayed drive"          },
};

// The options of help are stored here during parsing, and run_help reads them in the callback.
// Empty means that the output was not asked for. The values are static and stay until
// tools_help_reset clears them.
std::string help_man_out;
std::string help_completion_out;
// The first example whose command does not exist (a command renamed without its example).
std::string help_missing;
// The words after `torvanel help`, one element each. run_help joins them, so help tile check and
// help "tile check" lead to the same command.
std::vector<std::string> help_topic;

// --- plain text (the footers of --help)

void text_items(std::string &o, const char *title, const help_item *items, size_t n) {
    o += "\n";
    o += title;
    o += ":\n";
    for (size_t i = 0; i < n; i++) {
        o += "  ";
        o += items[i].term;
        o += "\n      ";
        o += items[i].text;
        o += "\n";
    }
}

// Collects the examples whose command equals the given path exactly: "config" does not pick up the
// one for "config show". The heading is written with the first match, so a command without
// examples gives an empty string and no bare heading.
std::string examples_text(const char *command) {
    std::string o;
    for (const help_example &e : HELP_EXAMPLES) {
        if (strcmp(e.command, command) != 0)
            continue;
        if (o.empty())
            o = "Examples:\n";
        o += "  ";
        o += e.line;
        o += "\n      ";
        o += e.text;
        o += "\n";
    }
    return o;
}

std::string root_footer() {
    std::string o = HELP_DESCRIPTION;
    o += "\n";
    text_items(o, "Files", HELP_FILES, std::size(HELP_FILES));
    text_items(o, "Environment", HELP_ENVIRONMENT, std::size(HELP_ENVIRONMENT));
    text_items(o, "Exit status", HELP_EXIT, std::size(HELP_EXIT));
    o += "\n" + examples_text("");
    o += "\nThe manual page torvanel(1) holds the help of every command.";
    return o;
}

// The visible subcommands of a command, in the order they were added.
std::vector<const CLI::App *> visible_subcommands(const CLI::App *app) {
    // In CLI11 an empty group name hides an entry. Hidden commands drop out of the help lookup,
    // the manual page and the completion alike, since all three walk the tree through this
    // function.
    return app->get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); });
}

// The command at a path of names below the root ("tile dump"); nullptr when there is none.
const CLI::App *find_command(const CLI::App *root, const std::string &path) {
    // Walks down one name at a time. For "tile check" the space at 4 gives "tile" and i becomes 5;
    // no further space is found, so "check" is taken and i becomes 10, the length, which ends the
    // loop. An empty path never enters it and returns the root.
    const CLI::App *at = root;
    size_t i = 0;
    while (at && i < path.size()) {
        size_t sp = path.find(' ', i);
        std::string name = path.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
        const CLI::App *next = nullptr;
        for (const CLI::App *s : visible_subcommands(at))
            if (s->get_name() == name)
                next = s;
        at = next;
        i = sp == std::string::npos ? path.size() : sp + 1;
    }
    return at;
}

// --- troff

// Text as troff input: backslashes escaped, non-ASCII characters as named
// code points (groff reads plain bytes), a leading '.' or '\'' kept as text.
std::string troff(const std::string &s) {
    std::string o;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.c_str());
    const unsigned char *end = p + s.size();
    while (*p) {
        unsigned c = *p;
        if (c >= 0x80) {
            uint32_t cp = 0;
            int n = utf8_valid(p, end, &cp);
            if (n == 0) {
                // Not UTF-8: one replacement character for the byte.
                o += "\\[uFFFD]";
                p++;
                continue;
            }
            char buf[16];
            // For example, the bytes C3 A9 hold U+00E9 and become \[u00E9]. The code is padded to
            // at least four hex digits, and p then moves past both bytes.
            snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
            o += buf;
            p += n;
            continue;
        }
        // A backslash would start an escape, and a plain '-' may be set as a typographic hyphen,
        // which spoils options copied from the page. A dot or quote counts as leading at the start
        // of s as well as after a newline, since the caller may put s at the start of a line,
        // where troff would read a request; the zero-width \& prevents that.
        if (c == '\\')
            o += "\\e";
        else if (c == '-')
            o += "\\-";
        else if ((c == '.' || c == '\'') && (o.empty() || o.back() == '\n'))
            o += "\\&", o += static_cast<char>(c);
        else
            o += static_cast<char>(c);
        p++;
    }
    return o;
}

// An option as it is written: "-o, --output TEXT".
std::string option_term(const CLI::Option *opt, bool man) {
    // Short names come first, then long ones. CLI11 stores both without dashes, so they are put
    // back here. With man set, --to becomes \fB\-\-to\fR: only the name passes through troff(),
    // which would otherwise escape the font changes too.
    std::string o;
    auto name = [&](const std::string &n) {
        if (!o.empty())
            o += ", ";
        o += man ? "\\fB" + troff(n) + "\\fR" : n;
    };
    for (const std::string &s : opt->get_snames())
        name("-" + s);
    for (const std::string &l : opt->get_lnames())
        name("--" + l);
    // A flag takes no value and shows no type. An option that needs a value, or may take several,
    // does: --to of guide gives "--to TEXT".
    if (opt->get_items_expected_min() > 0 || opt->get_expected_max() > 1) {
        std::string type = opt->get_type_name();
        o += " ";
        o += man ? "\\fI" + troff(type) + "\\fR" : type;
    }
    return o;
}

std::string option_text(const CLI::Option *opt) {
    std::string o = opt->get_description();
    if (opt->get_required())
        o += " (required)";
    if (!opt->get_default_str().empty())
        o += " (default " + opt->get_default_str() + ")";
    return o;
}

bool shown(const CLI::Option *opt) {
    return !opt->get_group().empty();
}

// "torvanel tile dump [OPTIONS] FILE".
std::string usage(const CLI::App *cmd, const std::string &path) {
    // The result is already troff: the font changes are written directly and only the names pass
    // through troff(), so a caller must not escape it again.
    std::string o = "\\fBtorvanel";
    if (!path.empty())
        o += " " + troff(path);
    o += "\\fR";
    if (!cmd->get_options([](const CLI::Option *opt) { return shown(opt) && opt->nonpositional(); }).empty())
        o += " [\\fIOPTIONS\\fR]";
    // Positionals follow the options, bare when required and in brackets when not: the optional
    // COMMAND of help is written [COMMAND].
    for (const CLI::Option *opt : cmd->get_options([](const CLI::Option *p) { return !p->nonpositional(); })) {
        std::string n = "\\fI" + troff(opt->get_name()) + "\\fR";
        o += opt->get_required() ? " " + n : " [" + n + "]";
    }
    if (!visible_subcommands(cmd).empty())
        o += cmd->get_require_subcommand_min() > 0 ? " \\fICOMMAND\\fR" : " [\\fICOMMAND\\fR]";
    return o;
}

void man_options(std::string &o, const CLI::App *cmd) {
    for (const CLI::Option *opt : cmd->get_options()) {
        if (!shown(opt))
            continue;
        // The .TP macro takes the next input line as the tag and what follows as its indented
        // text, so the term must stay on one line. The term already carries its font changes,
        // while the description is plain text and is escaped here.
        o += ".TP\n";
        o += opt->nonpositional() ? option_term(opt, true) : "\\fI" + troff(opt->get_name()) + "\\fR";
        o += "\n" + troff(option_text(opt)) + "\n";
    }
}

// Flattens the tree depth first: each command gets a .SS heading with its whole path, then its
// options, then its subcommands, so "tile check" comes after "tile". The root is not written here;
// man_page covers it under SYNOPSIS and OPTIONS.
void man_commands(std::string &o, const CLI::App *cmd, const std::string &path) {
    for (const CLI::App *sub : visible_subcommands(cmd)) {
        std::string p = path.empty() ? sub->get_name() : path + " " + sub->get_name();
        o += ".SS \"" + troff(p) + "\"\n";
        o += usage(sub, p) + "\n";
        o += ".PP\n" + troff(sub->get_description()) + "\n";
        man_options(o, sub);
        man_commands(o, sub, p);
    }
}

void man_items(std::string &o, const char *title, const help_item *items, size_t n) {
    o += std::string(".SH ") + title + "\n";
    for (size_t i = 0; i < n; i++)
        o += ".TP\n" + troff(items[i].term) + "\n" + troff(items[i].text) + "\n";
}

std::string man_page(const CLI::App &app) {
    std::string o = ".\\\" The manual page of torvanel, written by `torvanel help --man`.\n";
    o += ".TH TORVANEL 1 \"\" \"torvanel " TORVANEL_VERSION "\" \"User Commands\"\n";
    // Left-aligned and unhyphenated: the command lines stay readable.
    o += ".ad l\n.nh\n";
    // The NAME line takes what follows the first ": " of the application's description, so that
    // description has to keep the form "name: summary". Index tools such as whatis read this line
    // and expect the name, \- and a short text.
    o += ".SH NAME\ntorvanel \\- " + troff(app.get_description().substr(app.get_description().find(": ") + 2)) + "\n";
    o += ".SH SYNOPSIS\n" + usage(&app, "") + "\n";
    o += ".SH DESCRIPTION\n" + troff(HELP_DESCRIPTION) + "\n";
    o += ".SH OPTIONS\n";
    man_options(o, &app);
    o += ".SH COMMANDS\n";
    man_commands(o, &app, "");
    man_items(o, "EXIT STATUS", HELP_EXIT, std::size(HELP_EXIT));
    man_items(o, "ENVIRONMENT", HELP_ENVIRONMENT, std::size(HELP_ENVIRONMENT));
    man_items(o, "FILES", HELP_FILES, std::size(HELP_FILES));
    o += ".SH EXAMPLES\n";
    for (const help_example &e : HELP_EXAMPLES)
        o += ".TP\n" + troff(e.line) + "\n" + troff(e.text) + "\n";
    o += ".SH SEE ALSO\n\\fBgpsd\\fR(8), \\fBosmium\\fR(1)\n";
    return o;
}

// --- bash completion

std::string words(const std::vector<std::string> &w) {
    std::string o;
    for (const std::string &s : w)
        o += (o.empty() ? "" : " ") + s;
    return o;
}

// Writes the shell case branch of this command, then those of its subcommands. vals is the part of
// opts that takes a value: for guide, --to stands in both lists, while the flag --speech stands
// only in opts.
void completion_node(std::string &o, const CLI::App *cmd, const std::string &path) {
    std::vector<std::string> subs, opts, vals;
    for (const CLI::App *s : visible_subcommands(cmd))
        subs.push_back(s->get_name());
    for (const CLI::Option *opt : cmd->get_options()) {
        if (!shown(opt) || !opt->nonpositional())
            continue;
        // A minimum of zero covers flags and options whose value may be left out. The script must
        // not treat the word after them as a value, or it would miss a command that stands there.
        bool value = opt->get_items_expected_min() > 0;
        for (const std::string &s : opt->get_snames()) {
            opts.push_back("-" + s);
            if (value)
                vals.push_back("-" + s);
        }
        for (const std::string &l : opt->get_lnames()) {
            opts.push_back("--" + l);
            if (value)
                vals.push_back("--" + l);
        }
    }
    o += "    \"" + path + "\") subs=\"" + words(subs) + "\" opts=\"" + words(opts) + "\" vals=\"" + words(vals) +
         "\" ;;\n";
    for (const CLI::App *s : visible_subcommands(cmd))
        completion_node(o, s, path.empty() ? s->get_name() : path + " " + s->get_name());
}

std::string completion_script(const CLI::App &app) {
    // The script has a generated lookup, _torvanel_node, and a fixed function, _torvanel. The
    // lookup assigns subs, opts and vals without declaring them; they land in the locals of
    // _torvanel, because a bash function sees the variables of its caller.
    std::string o = "# bash completion for torvanel, written by `torvanel help --bash-completion`.\n"
                    "_torvanel_node() {\n"
                    "    case \"$1\" in\n";
    completion_node(o, &app, "");
    // The loop looks the lists up again at every word, since each command found changes them. The
    // word after an option in vals is skipped: in `torvanel guide --gps route`, route is the
    // device and not a command. The spaces put around the lists and the word let only whole words
    // match. When the previous word takes a value, file names alone are offered.
    o += "    *) subs=\"\" opts=\"\" vals=\"\" ;;\n"
         "    esac\n"
         "}\n"
         "\n"
         "_torvanel() {\n"
         "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" path=\"\" subs opts vals i w skip=0\n"
         "    [ \"$COMP_CWORD\" -gt 0 ] && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "    # The command path so far: the words that name a command, past the values of options.\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        w=\"${COMP_WORDS[i]}\"\n"
         "        _torvanel_node \"$path\"\n"
         "        if [ \"$skip\" -eq 1 ]; then skip=0; continue; fi\n"
         "        case \" $vals \" in *\" $w \"*) skip=1; continue ;; esac\n"
         "        case \" $subs \" in *\" $w \"*) path=\"${path:+$path }$w\" ;; esac\n"
         "    done\n"
         "    _torvanel_node \"$path\"\n"
         "    case \" $vals \" in\n"
         "    *\" $prev \"*) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -W \"$subs\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "complete -o filenames -F _torvanel torvanel\n";
    return o;
}

int write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
        fprintf(stderr, "torvanel help: cannot write \"%s\": %s\n", path.c_str(), strerror(errno));
        if (f)
            fclose(f);
        return 1;
    }
    return 0;
}

int run_help(const CLI::App &app) {
    // Checked only when a file is to be written: a stale example stops the manual page and the
    // completion, while a user who asks for help still gets it.
    if ((!help_man_out.empty() || !help_completion_out.empty()) && !help_missing.empty()) {
        fprintf(stderr, "torvanel help: an example names the command \"%s\", which does not exist\n",
                help_missing.c_str());
        return 1;
    }
    // Both files can be asked for in one run. The results are or-ed, so a failed manual page does
    // not keep the completion from being tried, and one failure is enough for status 1.
    int rc = 0;
    if (!help_man_out.empty())
        rc |= write_text(help_man_out, man_page(app));
    if (!help_completion_out.empty())
        rc |= write_text(help_completion_out, completion_script(app));
    if (!help_man_out.empty() || !help_completion_out.empty())
        return rc;
    std::string path = words(help_topic);
    const CLI::App *cmd = find_command(&app, path);
    if (!cmd) {
        fprintf(stderr, "torvanel help: no command \"%s\" (see torvanel help)\n", path.c_str());
        return 2;
    }
    // The formatter itself: App::help would show the help of the command just parsed, `help`.
    std::string name = path.empty() ? "torvanel" : "torvanel " + path;
    fputs(cmd->get_formatter()->make_help(cmd, name, CLI::AppFormatMode::Normal).c_str(), stdout);
    return 0;
}

// The examples of each command as its footer; with note_missing, the first
// example whose command does not exist is kept for the manual page's check.
void set_footers(CLI::App &app, bool note_missing) {
    for (const help_example &e : HELP_EXAMPLES) {
        // The root's examples are already part of root_footer. Setting a footer for them here
        // would replace its files, environment and exit status sections.
        if (e.command[0] == 0)
            continue;
        // find_command takes and returns const pointers, but the tree it walks here belongs to the
        // non-const app, so the result may be changed.
        CLI::App *cmd = const_cast<CLI::App *>(find_command(&app, e.command));
        if (!cmd) {
            if (note_missing && help_missing.empty())
                help_missing = e.command;
            continue;
        }
        cmd->footer(examples_text(e.command));
    }
}
} // namespace

// Sets the footers of the commands again and leaves help_missing as it is, so a command absent at
// this call is passed over without a record.
void tools_help_footers(CLI::App &app) {
    set_footers(app, false);
}

// Has to run after the other commands are registered: one added later would be recorded as missing
// and get no footer here. help itself is added after the check, so an example for it in the table
// would count as missing.
void tools_help_register(CLI::App &app) {
    app.footer(root_footer());
    set_footers(app, true);
    CLI::App *help = app.add_subcommand("help", "show the help of torvanel or of a command");
    help->add_option("COMMAND", help_topic, "a command, such as route or tile dump");
    // Used by the build; not shown.
    help->add_option("--man", help_man_out, "write the manual page to FILE")->group("");
    help->add_option("--bash-completion", help_completion_out, "write the bash completion script to FILE")->group("");
    // app is captured by reference and must outlive the parsing. The callback returns normally on
    // success and ends the process only with a non-zero status.
    help->callback([&app]() {
        int rc = run_help(app);
        fflush(stdout);
        if (rc)
            exit(rc);
    });
}

// Also clears help_missing, which tools_help_register fills, so it belongs before the
// registration: called after it, a stale example would no longer stop the manual page.
void tools_help_reset() {
    help_man_out.clear();
    help_completion_out.clear();
    help_topic.clear();
    help_missing.clear();
}
