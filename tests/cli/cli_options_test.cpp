// The command line of every rivezode command: repeated options refused
// unless they repeat, "--" ending the options, the short forms, "rivezode
// help COMMAND", abbreviations and other bad options refused by name and
// never echoing a value; the bash completion offering exactly the options
// each command's --help lists; and "po init" saying what it made.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "cli_user_helpers.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::ProgramRun;
using rztest::TempDir;

// Runs the command line program with folder as its current folder, so a relative argument such as
// "-office" lands in there. environment is empty or holds one setting such as
// "RIVEZODE_PASSWORD=p".
ProgramRun Rz(const std::string& folder, const std::vector<std::string>& args,
              const std::string& environment = "") {
    return clitest::RunProgramIn(RZ_CLI_BINARY, folder, environment, args);
}

// The line ends are dropped. A text that ends in a line end gives no extra empty line, an empty
// text gives no lines at all, and a blank line in the middle stays as an empty string, which the
// parsing of the command list relies on.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Takes a by value and extends that copy, so one base command line can be joined with different
// tails again and again.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the test a fresh post office in po_ with the local user JAN, and a separate work_ folder
// that serves as the current folder of its runs.
class CliOptions : public ::testing::Test {
protected:
    void SetUp() override {
        rztest::MakePostOffice(po_);
        clitest::ListLocalUsers(po_, {"JAN"});
        // The letter and both attachments really exist, so an absent input file cannot be what
        // stops a "queue add" line.
        rztest::WriteFileBytes(work_ / "letter.txt", "Dobrý den\n");
        rztest::WriteFileBytes(work_ / "a.txt", "a\n");
        rztest::WriteFileBytes(work_ / "b.txt", "b\n");
    }
    // A full set of account options, so that a line built on it is refused for what the case adds
    // and not for something left out. The password is not among them; cases that need one pass it
    // in the environment. The server is a local port where no POP3 server is expected, so a line
    // that gets past its options ends at "could not be opened".
    std::vector<std::string> Account(const char* command) const {
        return {command, "--system-folder", po_.path(), "--user", "JAN", "--server", "127.0.0.1:9",
                "--pop3-user", "u"};
    }
    TempDir po_, work_;
};

// Each command line with its exit status and a text its output (stdout and
// stderr) must hold; nullptr: no output at all.
TEST_F(CliOptions, CommandLinesAndTheirAnswers) {
    // A configuration file that is never made. Commands that accept "-c" with this path then stop
    // with 78 and name the path, which shows that the short form took its value.
    const std::string missing = work_ / "none.conf";
    const std::string po = po_.path();
    // The system folder "nowhere" is never made either. A queue line whose options are accepted
    // therefore ends with 66, while one refused for its options ends with 64, and the two cannot
    // be confused.
    const std::vector<std::string> queue = {"queue", "add", "--system-folder", work_ / "nowhere",
                                            "--user", "JAN", "--text", work_ / "letter.txt"};
    // says is a bare pointer, and some cases point it into the string missing. That string must
    // stay alive and unchanged until the loop below is done.
    struct Case {
        std::vector<std::string> args;
        std::string environment;
        int status;
        const char* says;
    } cases[] = {
        // An option given twice, unless it repeats.
        {{"run", "--quiet", "--quiet"}, "", 64, "rivezode run: --quiet was given twice\n"},
        {{"run", "-q", "--quiet"}, "", 64, "rivezode run: --quiet was given twice\n"},
        {{"run", "--jobs", "2", "-j3"}, "", 64, "--jobs was given twice"},
        {{"status", "--json", "--json"}, "", 64, "rivezode status: --json was given twice"},
        {{"config", "check", "--config", missing, "--config=" + missing}, "", 64,
         "rivezode config: --config was given twice"},
        {Join(Account("receive"), {"--server", "127.0.0.1:10"}), "RIVEZODE_PASSWORD=p", 64,
         "rivezode receive: --server was given twice"},
        {Join(Account("receive"), {"--delete", "--delete"}), "RIVEZODE_PASSWORD=p", 64,
         "--delete was given twice"},
        {Join(Account("fetch"), {"--retrieve", "1", "--retrieve", "2"}), "RIVEZODE_PASSWORD=p", 64,
         "rivezode fetch: --retrieve was given twice"},
        {Join(Account("fetch"), {"--delete", "1", "--erase", "2"}), "RIVEZODE_PASSWORD=p", 64,
         "rivezode fetch: --delete and --erase are one option, given twice"},
        {Join(queue, {"--to", "a@example.org", "--subject", "a", "--subject", "b"}), "", 64,
         "rivezode queue: --subject was given twice (rivezode queue --help)"},
        {Join(queue, {"--to", "a@example.org", "--subject", "s", "--user", "JAN"}), "", 64,
         "--user was given twice"},
        {{"mailbox", "ls", "--system-folder", po, "--unsorted", "--unsorted"}, "", 64,
         "rivezode mailbox: --unsorted was given twice"},
        {{"po", "init", work_ / "twice", "--name", "A", "--name", "B"}, "", 64,
         "rivezode po: --name was given twice (rivezode po --help)"},
        {{"archive", "ls", work_.path(), "--part", "A", "--part", "B"}, "", 64,
         "rivezode archive: --part was given twice"},
        {{"--version", "-V"}, "", 64, "rivezode: --version was given twice"},
        // Those that repeat get past the options (to the missing post office).
        {Join(queue, {"--to", "a@example.org", "--to", "b@example.org", "--cc", "c@example.org",
                      "--cc", "d@example.org", "--bcc", "e@example.org", "--bcc",
                      "f@example.org", "--subject", "s", "--attach", work_ / "a.txt", "--attach",
                      work_ / "b.txt"}),
         "", 66, "; nothing was queued"},
        // "--" ends the options.
        {{"po", "init", "--", "-office"}, "", 0,
         "made the post office POSTA (LAN) in "},
        {{"archive", "ls", "--", "--date"}, "", 66, "rivezode archive: no archived days in "},
        {Join(Account("receive"), {"--", "--quiet"}), "RIVEZODE_PASSWORD=p", 64,
         "rivezode receive: unexpected argument"},
        {{"status", "--state-folder", work_.path(), "--", "--json"}, "", 64,
         "rivezode status: unexpected argument '--json'"},
        // Short forms.
        {{"-V"}, "", 0, "rivezode 1.0.0\n"},
        {{"-h"}, "", 0, "usage: rivezode COMMAND [OPTIONS]"},
        {{"run", "-q", "-j", "2", "-c", missing}, "", 78, missing.c_str()},
        {{"run", "-qj2", "-c" + missing}, "", 78, missing.c_str()},
        {{"status", "-c", missing}, "", 78, missing.c_str()},
        {{"config", "check", "-c", missing}, "", 78, missing.c_str()},
        {{"process", "-q", "--system-folder", po, "--user", "JAN"}, "", 0, nullptr},
        {{"run", "-c"}, "", 64, "rivezode run: -c (--config) needs a value"},
        {{"receive", "-h"}, "", 0, "usage: rivezode receive"},
        // A value is taken as it comes, also one that starts with '-'.
        {Join(Account("receive"), {"--size-limit", "-1"}), "RIVEZODE_PASSWORD=p", 15,
         "could not be opened"},
        // help COMMAND.
        {{"help"}, "", 0, "usage: rivezode COMMAND [OPTIONS]"},
        {{"help", "run"}, "", 0, "usage: rivezode run [--config FILE]"},
        {{"help", "po"}, "", 0, "usage: rivezode po init FOLDER"},
        {{"help", "nosuch"}, "", 64, "rivezode: unknown command 'nosuch'"},
        {{"help", "run", "status"}, "", 64, "rivezode help: name one COMMAND"},
        {{"help", "--bogus"}, "", 64, "rivezode help: unknown option '--bogus'"},
        {{"run", "--help", "--bogus"}, "", 0, "usage: rivezode run"},
        {{"po", "init", "--help"}, "", 0, "usage: rivezode po init"},
        {{"mailbox", "show", "-h"}, "", 0, "usage: rivezode mailbox ls"},
        // Bad options, named.
        {{"run", "--conf", missing}, "", 64,
         "rivezode run: unknown option '--conf' (options are not abbreviated: --config)"},
        {{"--vers"}, "", 64, "rivezode: unknown option '--vers' (options are not abbreviated: --version)"},
        {Join(Account("receive"), {"--d"}), "RIVEZODE_PASSWORD=p", 64,
         "unknown option '--d' (options are not abbreviated: --days-to-live or --delete)"},
        {Join(Account("receive"), {"--pass", "s3cr3t"}), "", 64,
         "unknown option '--pass' (options are not abbreviated: --password-file)"},
        {Join(Account("receive"), {"--password=s3cr3t"}), "", 64,
         "a password is not taken from the command line"},
        {Join(Account("receive"), {"--pasword=s3cr3t"}), "", 64,
         "rivezode receive: unknown option '--pasword'\n"},
        {{"po", "init", work_ / "x", "--store-k=s3cr3t"}, "", 64,
         "rivezode po: unknown option '--store-k' (options are not abbreviated: --store-key-file "
         "or --store-key)"},
        {{"run", "--quiet=yes"}, "", 64, "rivezode run: --quiet takes no value"},
        {{"run", "-x"}, "", 64, "rivezode run: unknown option '-x'"},
        {{"-q"}, "", 64, "rivezode: unknown option '-q'"},
        {{"mailbox", "ls", "--system-folder", po, "--unsorted", "--store-charset"}, "", 64,
         "rivezode mailbox: unknown option '--store-charset' for ls (rivezode mailbox --help)"},
        {{"mailbox", "ls", "--system-folder", po, "--out", "x"}, "", 64,
         "rivezode mailbox: unknown option '--out' (options are not abbreviated: --outgoing)"},
        {{"archive", "ls", work_.path(), "--out", "x"}, "", 64,
         "rivezode archive: unknown option '--out' for ls (rivezode archive --help)"},
        {{"archive", "extract", work_.path(), "--date", "2026-13-01", "--message", "1", "--out",
          "o"}, "", 64, "rivezode archive: --date wants YYYY-MM-DD"},
        {{"archive", "extract", work_.path(), "--date", "2026-12-01", "--out", "o"}, "", 64,
         "rivezode archive: extract needs --message ID"},
        {{"po", "adduser", po, "JAN", "--number"}, "", 64, "rivezode po: --number needs a value"},
        {{"po", "addmailbox", po, "SINFO", "--number", "5"}, "", 64,
         "rivezode po: unknown option '--number' for addmailbox"},
        {{"queue", "add", "--to"}, "", 64, "rivezode queue: --to needs a value"},
        {{"nosuchcommand"}, "", 64, "rivezode: unknown command 'nosuchcommand'"},
    };
    // The cases run in order and share po_ and work_, so what one of them makes is still there for
    // the later ones and for the checks after the loop.
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        // Adds the command line to every failure reported in this round, as the table gives no
        // other name to a case.
        SCOPED_TRACE(line);
        ProgramRun run = Rz(work_.path(), c.args, c.environment);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // Both streams are joined, so a case fixes what is said but not on which stream.
        std::string output = run.out + run.err;
        // Tested first because find() must not be given a null pointer.
        if (c.says == nullptr)
            EXPECT_EQ(output, "");
        else
            EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // Checked for every case, though only those that pass the marker can fail it.
        // "--pasword=s3cr3t", for example, has to be refused as '--pasword', without the part
        // after "=".
        EXPECT_EQ(output.find("s3cr3t"), std::string::npos) << output;
    }
    // A refused line made nothing; "po init -- -office" made the folder "-office".
    EXPECT_FALSE(fs::exists(work_ / "twice"));
    EXPECT_FALSE(fs::exists(work_ / "x"));
    EXPECT_TRUE(fs::exists(work_ / "-office/kelt.emi"));
    // help COMMAND is COMMAND --help.
    for (const char* command : {"run", "receive", "po", "mailbox"}) {
        ProgramRun help = Rz(work_.path(), {"help", command});
        ProgramRun option = Rz(work_.path(), {command, "--help"});
        EXPECT_EQ(help.out, option.out) << command;
        // Without this, two empty outputs would count as equal help texts.
        EXPECT_NE(help.out, "") << command;
    }
}

// --- the completion against each command's help --------------------------

// What bash completion offers for the words typed (the last one is the
// word being completed).
std::set<std::string> Offered(const std::vector<std::string>& words) {
    // bash takes the first argument after the script as $0, here the completion file that gets
    // sourced, and the rest as "$@", which become COMP_WORDS. COMP_CWORD is the last index: for
    // "rivezode", "help", "" there are three words, so it is 2. The quotes around $@ keep an empty
    // last word, which stands for a cursor after a blank.
    std::vector<std::string> args = {
        "-c",
        "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _rivezode; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"",
        std::string(RZ_SOURCE_DIR) + "/completion/rivezode"};
    args.insert(args.end(), words.begin(), words.end());
    ProgramRun run = clitest::RunProgram("/bin/bash", args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> offered;
    // With nothing to offer, printf still prints one empty line. Skipping it makes that case an
    // empty set and not a set holding "".
    for (const auto& line : Lines(run.out))
        if (!line.empty()) offered.insert(line);
    return offered;
}

// The options a help text lists: its lines "  -x, --name VALUE  what it does"
// and "  --name VALUE  what it does" (two blanks, then the option).
std::set<std::string> Listed(const std::string& help) {
    std::set<std::string> options;
    for (const auto& line : Lines(help)) {
        // Only exactly two blanks before the "-" count, so lines indented deeper, such as the
        // continuation of a description, are passed over even if they mention an option.
        if (line.size() < 3 || line.compare(0, 3, "  -") != 0) continue;
        size_t at = 2;
        // Takes the spellings of one line in turn. For "  -j, --jobs N  text" the first ends at
        // the comma at 4, giving "-j"; ", " follows, so the next starts at 6 and ends at the blank
        // at 12, giving "--jobs"; no comma follows and the loop ends.
        while (at < line.size() && line[at] == '-') {
            size_t end = line.find_first_of(" ,=", at);
            options.insert(line.substr(at, end - at));
            // The npos test has to come first, as compare() throws when its start is past the end
            // of the line. An option that ends its line has been taken whole by substr() by then.
            if (end == std::string::npos || line.compare(end, 2, ", ") != 0) break;
            at = end + 2;
        }
    }
    return options;
}

// text with every run of blanks and line ends as one blank, and without
// Markdown's backticks.
std::string Flowing(const std::string& text) {
    // Lets a phrase be found even where the text wraps in the middle of it: "`--` ends\n  the
    // options" becomes "-- ends the options". Blanks at the start vanish, a run at the end leaves
    // one blank, and tabs are kept as they are.
    std::string flowing;
    for (char c : text) {
        if (c == '`') continue;
        bool blank = c == ' ' || c == '\n';
        if (!blank) flowing += c;
        else if (!flowing.empty() && flowing.back() != ' ') flowing += ' ';
    }
    return flowing;
}

// Puts a blank before each word, so the result can follow the colon of a failure message directly.
std::string Words(const std::set<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += " " + w;
    return text;
}

// Checks both directions: what is completed must be in the command's help and known to the
// command, and what the help lists must be completed for at least one action. The commands come
// from the program's own help, so a new one is covered without a change here, but its actions must
// be added to the table below.
TEST(CliCompletion, OffersWhatEachHelpLists) {
    TempDir work;
    ProgramRun overview = Rz(work.path(), {"--help"});
    ASSERT_EQ(overview.status, 0);
    std::set<std::string> commands;
    bool inList = false;
    // The list runs from the line "commands:" to the next empty line. The name is the text from
    // column 2 to the following blank: in "  run  text" that blank is at 5, so three characters
    // are taken.
    for (const auto& line : Lines(overview.out)) {
        if (line == "commands:") inList = true;
        else if (line.empty()) inList = false;
        else if (inList) commands.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    // Two names that must be there prove that the list was found; with an empty set the loop over
    // the commands would check nothing.
    ASSERT_TRUE(commands.count("receive") && commands.count("help")) << overview.out;
    std::set<std::string> top = commands;
    top.insert({"-h", "--help", "-V", "--version"});
    EXPECT_EQ(Offered({"rivezode", ""}), top);
    // "help" takes the name of another command, so it is not offered as its own argument.
    std::set<std::string> helped = commands;
    helped.erase("help");
    EXPECT_EQ(Offered({"rivezode", "help", ""}), helped);

    // Commands whose options depend on an action word. A command without an entry here is tried
    // with its options directly after its name.
    const std::vector<std::pair<std::string, std::vector<std::string>>> actions = {
        {"po", {"init", "adduser", "addmailbox", "show"}},
        {"mailbox", {"ls", "show", "extract"}},
        {"archive", {"ls", "extract"}},
        {"config", {"check"}},
        {"queue", {"add"}},
        {"oauth2", {"login", "status"}},
    };
    for (const auto& command : commands) {
        // "help" completes command names and not options of a command, and that was compared
        // above.
        if (command == "help") continue;
        SCOPED_TRACE(command);
        ProgramRun help = Rz(work.path(), {command, "--help"});
        ASSERT_EQ(help.status, 0);
        std::set<std::string> listed = Listed(help.out);
        EXPECT_TRUE(listed.count("--help") && listed.count("-h")) << help.out;
        // One empty action stands for "no action word", so such a command still goes through the
        // loop below once.
        std::vector<std::string> those = {""};
        for (const auto& [name, list] : actions)
            if (name == command) those = list;
        // Collected over all actions of the command, because one help text covers them all while
        // an option may belong to a single action: "--number" is known to "po adduser" but refused
        // for "po addmailbox".
        std::set<std::string> offeredSomewhere;
        for (const auto& action : those) {
            SCOPED_TRACE(action);
            std::vector<std::string> words = {"rivezode", command};
            if (!action.empty()) {
                words.push_back(action);
                EXPECT_EQ(Offered({"rivezode", command, ""}).count(action), 1u);
            }
            // A lone "-" as the word being completed asks for the options, short and long.
            words.push_back("-");
            std::set<std::string> offered = Offered(words);
            for (const auto& option : offered) {
                EXPECT_EQ(listed.count(option), 1u)
                    << option << " is completed but not in the help:" << Words(listed);
                offeredSomewhere.insert(option);
                // Short forms do not take the "=v" spelling used below, and "--help" would print
                // the help and end with 0 before the unknown option is reached.
                if (option.compare(0, 2, "--") != 0 || option == "--help") continue;
                // The command knows what is completed for the action: with a
                // value (or refused one) the option passes, and the unknown
                // option after it is what stops the line.
                std::vector<std::string> args = {command};
                if (!action.empty()) args.push_back(action);
                // An option that takes no value is refused here with "takes no value". That is
                // also status 64 but not "unknown option", so flags and options with values can be
                // tried alike.
                args.push_back(option + "=v");
                args.push_back("--no-such-option");
                ProgramRun tried = Rz(work.path(), args);
                EXPECT_EQ(tried.status, 64) << option;
                // The closing quote is left out of the search, so a message is caught whatever
                // follows the option's name in it.
                EXPECT_EQ(tried.err.find("unknown option '" + option), std::string::npos)
                    << option << " is completed but unknown to the command: " << tried.err;
            }
        }
        for (const auto& option : listed)
            EXPECT_EQ(offeredSomewhere.count(option), 1u)
                << option << " is in the help but never completed:" << Words(offeredSomewhere);
    }
}

// The manual and the README name what the help says: "rivezode help",
// every short form, "--" and the rule about repeated options.
TEST(CliCompletion, ManualAndReadmeNameTheShortFormsAndTheRules) {
    TempDir work;
    std::string man = rztest::ReadFileBytes(std::string(RZ_SOURCE_DIR) + "/man/rivezode.1");
    std::string readme = rztest::ReadFileBytes(std::string(RZ_SOURCE_DIR) + "/README.md");
    ProgramRun overview = Rz(work.path(), {"--help"});
    // "-V" belongs to the program itself and stands in no command's help, so it is put in by hand;
    // the others are gathered from the help texts.
    std::set<std::string> shortForms = {"-V"};
    for (const char* command : {"run", "status", "config", "receive", "process", "send", "po"}) {
        // Two characters mean a dash and one letter, which separates "-c" from "--config".
        for (const auto& option : Listed(Rz(work.path(), {command, "--help"}).out))
            if (option.size() == 2) shortForms.insert(option);
    }
    // The exact set is fixed here, so a new short form in one of these commands fails the test
    // until it is added, and the loop below then demands it in the manual and the README.
    EXPECT_EQ(shortForms, (std::set<std::string>{"-V", "-c", "-h", "-j", "-q"}));
    for (const auto& option : shortForms) {
        // For "-c" this looks for \fB\-c\fR and a comma: bold type, with the dash escaped as roff
        // wants it, and the comma that leads on to the long form.
        EXPECT_NE(man.find("\\fB\\" + option + "\\fR, "), std::string::npos) << option;
        // Only the opening backtick is part of the search, so the README may show a value or more
        // text within the same code span.
        EXPECT_NE(readme.find("`" + option), std::string::npos) << option;
    }
    EXPECT_NE(man.find(".B rivezode help\n"), std::string::npos);
    EXPECT_NE(readme.find("rivezode help COMMAND"), std::string::npos);
    for (const char* rule : {"never abbreviated", "-- ends the options", "given once"}) {
        EXPECT_NE(Flowing(overview.out).find(rule), std::string::npos) << rule;
        EXPECT_NE(Flowing(readme).find(rule), std::string::npos) << rule;
        std::string spelled;  // as roff writes it: "\-\- ends the options"
        // Only dashes change; a rule without one, such as "given once", is searched for as it
        // stands. Flowing() leaves backslashes alone, so the escaped spelling can still match.
        for (const char* c = rule; *c != 0; ++c) spelled += *c == '-' ? std::string("\\-") : std::string(1, *c);
        EXPECT_NE(Flowing(man).find(spelled), std::string::npos) << spelled;
    }
}

// --- po init's account of what it made ------------------------------------

TEST(CliPoInit, SaysWhatItMade) {
    TempDir work;
    // The slash at the end matters: the program's messages are compared with this string as it is,
    // and cutting it off a file's path below leaves the bare file name.
    std::string office = work / "office/";
    ProgramRun run = Rz(work.path(), {"po", "init", office, "--name", "BRNO"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "made the post office BRNO (LAN) in " + office);
    // Folders are kept in the order they are reported, which is compared too; files go into a set,
    // as their order does not matter.
    std::vector<std::string> created;
    std::set<std::string> wrote;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;  // each line says what the item is
        if (line.rfind("created folder ", 0) == 0) {
            // "created folder " has 15 characters, so the path is what stands between them and the
            // first ": ". "wrote " below is cut off in the same way with 6.
            std::string path = line.substr(15, colon - 15);
            EXPECT_TRUE(fs::is_directory(path)) << line;
            created.push_back(path);
        } else if (line.rfind("wrote ", 0) == 0) {
            std::string path = line.substr(6, colon - 6);
            EXPECT_EQ(path.rfind(office, 0), 0u) << line;
            wrote.insert(path.substr(office.size()));
        } else {
            // A "kept folder" line would end up here as well: nothing existed before this run, so
            // nothing can have been kept.
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    std::string server = office + "server/";
    // A parent comes before the folders inside it, with the system folder first.
    EXPECT_EQ(created, (std::vector<std::string>{
                           office, office + "po/", office + "mailboxes/", office + "archive/",
                           server, server + "vystupni/", server + "vystupni/internet.d/",
                           server + "vystupni/odstaven/", server + "prackom/", server + "nezaraz/",
                           server + "internet/"}));
    // Every file of the new system folder, and nothing else.
    std::set<std::string> files;
    // Looks only at the top level. A written file reported in a subfolder would keep its folder
    // name in wrote and make the two sets differ.
    for (const auto& entry : fs::directory_iterator(office))
        if (entry.is_regular_file()) files.insert(entry.path().filename().string());
    EXPECT_EQ(wrote, files);
    // The comparison above only shows that report and disk agree; these names must be there in any
    // case.
    for (const char* name : {"kelt.emi", "kelt.emy", "msvex.ini", "kelt.int", "kelt.xii", "kelt.xia",
                             "kelt.acc", "kelt.ses"})
        EXPECT_EQ(wrote.count(name), 1u) << name;

    // Folders that were there are kept, and a file that was there is not
    // said to be written.
    std::string second = work / "second/";
    // Makes the system folder and its "po" folder in one go, so both have to be reported as kept,
    // while the mailbox folder given elsewhere is still to be created.
    fs::create_directories(second + "po");
    rztest::WriteFileBytes(second + "notes.txt", "ours\n");
    run = Rz(work.path(), {"po", "init", second, "--kind", "NET", "--mailbox-folder", work / "mb"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("made the post office POSTA (NET) in " + second + "\n"), std::string::npos);
    EXPECT_NE(run.out.find("kept folder " + second + ": the system folder\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("kept folder " + second + "po/: the post office folder\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("created folder " + work / "mb/" + ": the mailbox folder\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("wrote " + second + "kelt.usr: the local users\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("notes.txt"), std::string::npos) << run.out;

    // A folder that holds a post office already: nothing made, nothing said
    // on stdout.
    run = Rz(work.path(), {"po", "init", office});
    // This run relies on the office made by the first one, and the user added further down goes
    // into it too.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("already holds a post office"), std::string::npos) << run.err;

    // --inet repeats.
    run = Rz(work.path(), {"po", "adduser", office, "JNOVAK", "--inet", "jan.novak", "--inet",
                           "jn@example.org"});
    EXPECT_EQ(run.status, 0) << run.err;
    ProgramRun show = Rz(work.path(), {"po", "show", office});
    // Both addresses have to show up, so the second "--inet" was added to the first and did not
    // replace it.
    EXPECT_NE(show.out.find("jan.novak"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("jn@example.org"), std::string::npos) << show.out;
}

}  // namespace
