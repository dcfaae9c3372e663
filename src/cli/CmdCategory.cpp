/*
 * Implements the category command, which lists or edits the named categories of favourite
 * newsgroups of one server. Every action first resolves the server through chosenServer. list
 * reads the categories through a TCategoryPanel together with the server's newsgroup list. The
 * editing actions load the favourites file into a TCategoryList, change it in memory and save it
 * back only after all their checks have passed, so an error thrown before the save leaves the file
 * as it was. A note for stderr is collected during the action and printed after the save.
 */
#include <ostream>

#include "catalogue/Categories.h"
#include "catalogue/Newsgroups.h"
#include "catalogue/TVCategories.h"
#include "cli/CliRun.h"
#include "common/Errors.h"
#include "common/StrTools.h"
#include "servers/ServerDefs.h"

namespace qor::cli {
namespace {

// --server, or the only server there is.
std::string chosenServer(const Context& ctx, const Args& args) {
    // The servers file is read afresh on each call; its load result goes to warnIfDamaged, and the
    // lookups below use whatever defs holds afterwards.
    TServerDefs defs;
    warnIfDamaged(ctx, defs.loadFromFile(ctx.home().serversFile()));
    if (const auto name = args.value("--server")) {
        // Returns the definition's own name rather than the argument as typed.
        if (const TServerDef* d = defs.find(*name)) return d->name;
        throw EQorError("Server " + shownText(*name) + " does not exist in " + ctx.home().serversFile());
    }
    // Without --server a single defined server is taken; with none or several the user must say
    // which, and the message tells those two cases apart.
    if (defs.count() == 1) return defs.item(0).name;
    throw UsageError(defs.count() == 0 ? "No server is defined" : "--server S names the server");
}

// Prints each root category and, indented by two spaces, each of its groups followed by the count
// text looked up by the group's name, then the panel's status line.
int listCategories(Context& ctx, const std::string& server) {
    const THomePath home = ctx.home();
    TCategoryPanel panel;
    // The newsgroup list supplies the article counts and the favourites file the categories of
    // this server.
    panel.loadServer(server, home.newsgroupListFile(server), home.favouritesFile(server));
    warnIfDamaged(ctx, panel.categoriesLoad());
    for (const TCategoryNode& c : panel.tree.roots()) {
        ctx.out << shownText(c.text) << '\n';
        for (const TCategoryNode& g : c.children)
            ctx.out << "  " << shownText(g.text) << TTVCategories::countText(panel.countOf(g.text)) << '\n';
    }
    ctx.out << panel.statusText() << '\n';
    return kExitOk;
}

// Dispatches on the first positional; every editing branch ends at the shared save below, except
// add-group with a group already present, which returns without saving.
int runCategory(Context& ctx) {
    Args args(ctx.args, {"--server"}, {"--force"});
    const std::string& action = args.need(0, "what to do: list, add, remove, rename, add-group or remove-group");
    const auto& pos = args.positional();
    // The server is resolved before the action is checked, so a server error is reported even for
    // an unknown action.
    const std::string server = chosenServer(ctx, args);
    if (action == "list") {
        // list takes no positional argument beyond the action itself.
        args.expectPositional(1, 1);
        return listCategories(ctx, server);
    }
    const THomePath home = ctx.home();
    const std::string file = home.favouritesFile(server);
    TCategoryList list;
    // The load result and --force decide whether a damaged favourites file may be rewritten.
    refuseRewriteIfDamaged(ctx, list.loadFromFile(file), file, args.has("--force"));
    // Looks up pos[1] when called and throws when it is missing; branches that need an existing
    // category call it before changing the list.
    const auto category = [&]() -> TCategory& {
        TCategory* c = list.findCategory(pos[1]);
        if (!c) throw EQorError("There is no category \"" + shownText(pos[1]) + "\" on " + shownText(server));
        return *c;
    };
    std::string note;
    if (action == "add") {
        args.expectPositional(2, SIZE_MAX);
        // With two positionals only the action and NAME are present; a category needs at least one
        // GROUP because a category without groups is not kept.
        if (pos.size() == 2)
            throw UsageError("A category is kept only with a newsgroup in it: category add NAME GROUP...");
        // Checked before any group is added, so add never merges groups into an existing category.
        if (list.findCategory(pos[1])) throw EQorError("The category \"" + shownText(pos[1]) + "\" exists already");
        // The result of addGroupChecked, which add-group uses to detect a group already present,
        // is not checked here.
        for (size_t i = 2; i < pos.size(); ++i) list.addGroupChecked(pos[1], pos[i]);
    } else if (action == "remove") {
        args.expectPositional(2, 2);
        // Called only for its throw when the category does not exist.
        category();
        list.removeCategory(pos[1]);
    } else if (action == "rename") {
        args.expectPositional(3, 3);
        TCategory& c = category();
        // An empty result from categoryNameProblem means the new name is accepted.
        const std::string problem = categoryNameProblem(pos[2]);
        if (!problem.empty()) throw EQorError("The category \"" + shownText(pos[2]) + "\" is refused: " + problem);
        const TCategory* other = list.findCategory(pos[2]);
        // The other != &c test lets a rename go through when findCategory resolves the new name to
        // the same category.
        if (other && other != &c) throw EQorError("The category \"" + shownText(pos[2]) + "\" exists already");
        c.name = pos[2];
    } else if (action == "add-group") {
        args.expectPositional(3, 3);
        // A false result is taken as the group being there already: the command says so and exits
        // with success without saving.
        if (!list.addGroupChecked(pos[1], pos[2])) {
            ctx.err << shownText(pos[2]) << " is in " << shownText(pos[1]) << " already\n";
            return kExitOk;
        }
        TNewsgroupList groups;
        // The warning is given only when the newsgroup list loads and is not empty, since an
        // unreadable or empty list cannot tell whether the group exists; the group is added either
        // way.
        if (groups.loadFromFile(home.newsgroupListFile(server)).result.ok() && groups.count() > 0 &&
            !groups.contains(pos[2]))
            note = "warning: the newsgroup list of " + server + " does not hold " + pos[2];
    } else if (action == "remove-group") {
        args.expectPositional(3, 3);
        TCategory& c = category();
        if (!c.removeGroup(pos[2]))
            throw EQorError("The category \"" + shownText(pos[1]) + "\" does not hold " + shownText(pos[2]));
        // c is still usable here because nothing has been saved yet; the note is printed only
        // after the save.
        if (c.groups().empty()) note = "The category " + c.name + " holds no newsgroup any more and is gone";
    } else {
        throw UsageError("Unknown action \"" + shownText(action) + "\"");
    }
    // Reached only by editing branches that neither threw nor returned early.
    list.saveToFile(file);
    // A failing save throws before this, so the note is never shown for an edit that was not
    // written.
    if (!note.empty()) ctx.err << shownText(note) << '\n';
    return kExitOk;
}

// Registers the command under its name with a summary, the help text and runCategory as handler.
QOR_CLI_COMMAND("category", "the categories of favourite newsgroups of a server",
                "Usage: qor-cli [--data DIR] category list [--server S]\n"
                "       qor-cli [--data DIR] category add NAME GROUP... [--server S]\n"
                "       qor-cli [--data DIR] category remove NAME [--server S]\n"
                "       qor-cli [--data DIR] category rename OLD NEW [--server S]\n"
                "       qor-cli [--data DIR] category add-group NAME GROUP [--server S]\n"
                "       qor-cli [--data DIR] category remove-group NAME GROUP [--server S]\n"
                "\n"
                "The server's categories live in \"Favourites.dat\" in its folder; --server\n"
                "may be left out when only one server is defined. list prints each category\n"
                "and its groups with their article counts from the newsgroup list, then\n"
                "\"N newsgroups in M categories\". Names compare without regard to letter\n"
                "case; a category without groups is not kept. Category names cannot hold\n"
                "\"[\", \"]\", \"=\" or line breaks; group names no blanks, \"=\", \"[\", \"]\"\n"
                "or characters file names cannot hold. A damaged file is kept as\n"
                "\"Favourites.dat.bad\" and not rewritten unless --force.\n",
                runCategory);

}  // namespace
}  // namespace qor::cli
