#!/usr/bin/env python3
"""scripts/check-layers on a small tree made here (the real floor table, a few tiny files) with one
back-edge planted at a time: each must be refused at its exact file:line, and the clean tree and the
real one must pass in silence."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent.parent
SCRIPT = REPOSITORY / "scripts" / "check-layers"

CORE = "Sources/KestrelwickCore"
APP = "Sources/KestrelwickApp"
STARTER = "Sources/KestrelwickStarter"

# A tree that keeps every rule: ground to ground, floors to lower floors, the application over the
# core (its Updates/ reaching the core's Updates/ past its own folder of that name), a starter on
# the core, resources that need no floor, and back-edges only inside comments and strings.
CLEAN = {
    f"{CORE}/CMakeLists.txt": "add_library(KestrelwickCore)\n",
    f"{CORE}/Foundation/Error.hpp": "#pragma once\nnamespace kw { class Error {}; }\n",
    f"{CORE}/Platform/Bundle.hpp": '#pragma once\n#include "Foundation/Error.hpp"\n',
    f"{CORE}/Wine/WineProcess.hpp": (
        '#pragma once\n#include "Foundation/Error.hpp"\n#include <sys/types.h>\n#include <string>\n'
        "namespace kw {\nclass WineProcess final : public Error {\n    class Impl;\n};\n"
        "enum class WineArch : int { x64 };\n}\n"),
    f"{CORE}/Wine/WineProcess.cpp": (
        '#include "WineProcess.hpp"\n'
        '/* #include "Steam/SteamLauncher.hpp" */\n'
        '// #include <Steam/SteamLauncher.hpp>\n'
        'static const char* text = "namespace kw { class SteamLauncher; }";\n'
        "// namespace kw { class SteamLauncher; }\n"
        "namespace kw { void run() { class SteamLauncher; } }\n"),
    f"{CORE}/Steam/SteamLauncher.hpp": (
        '#pragma once\n#include "Wine/WineProcess.hpp"\n'
        "namespace kw {\nclass WineProcess;\nenum class WineArch : int;\nclass SteamLauncher {};\n}\n"),
    f"{CORE}/Updates/UpdateController.hpp": "#pragma once\nnamespace kw { class UpdateController {}; }\n",
    f"{CORE}/Resources/catalog/game.json": "{}\n",
    f"{APP}/CMakeLists.txt": "add_library(KestrelwickApp)\n",
    f"{APP}/Concurrency/Executor.hpp": '#pragma once\n#include "Foundation/Error.hpp"\n#include <QObject>\n',
    f"{APP}/Services/LaunchServices.hpp": '#pragma once\n#include "Steam/SteamLauncher.hpp"\n',
    f"{APP}/State/AppState.hpp": (
        '#pragma once\n#include "Concurrency/Executor.hpp"\n#include "Services/LaunchServices.hpp"\n'
        "namespace kw::app { class AppState {}; }\n"),
    f"{APP}/Updates/AppUpdateController.hpp": (
        '#pragma once\n#include "Updates/UpdateController.hpp"\n#include "State/AppState.hpp"\n'),
    f"{APP}/LauncherManagement/LauncherModel.hpp": "#pragma once\nnamespace kw::app { class LauncherModel {}; }\n",
    f"{APP}/DesignSystem/Cards.hpp": "#pragma once\n#include <QWidget>\n",
    f"{APP}/DesignSystem/Symbols/plus.svg": "<svg/>\n",
    f"{APP}/DesignSystem/DesignSystem.qrc": "<RCC/>\n",
    f"{APP}/MainWindow/MainView.hpp": (
        '#pragma once\n#include "DesignSystem/Cards.hpp"\n#include "LauncherManagement/LauncherModel.hpp"\n'
        "namespace kw::app { class AppState; }\n"),
    f"{APP}/Shell/ApplicationShell.hpp": (
        '#pragma once\n#include "MainWindow/MainView.hpp"\n#include "Updates/AppUpdateController.hpp"\n'
        "namespace kw::app { class ApplicationShell {}; }\n"),
    f"{APP}/main.cpp": '#include "Shell/ApplicationShell.hpp"\n#include "Platform/Bundle.hpp"\n',
    f"{STARTER}/CMakeLists.txt": "add_executable(kestrelwick-starter main.cpp)\n",
    f"{STARTER}/main.cpp": '#include "Updates/UpdateController.hpp"\n#include "Platform/Bundle.hpp"\n',
}

LINK_TO = "link to: "
ALL_BACK_EDGE = '#pragma once\n#include "Steam/SteamLauncher.hpp"\n'

# Each case: the files planted into the clean tree, and every line the script must print.
CASES = [
    ("a quoted include of a higher floor",
     {f"{CORE}/Wine/WineBad.hpp": ALL_BACK_EDGE},
     [f"{CORE}/Wine/WineBad.hpp:2: Wine/ (floor 3) includes Steam/ (floor 12), which is not below it"]),
    ("the ground including a floor",
     {f"{CORE}/Foundation/Bad.hpp": '#pragma once\n\n#include "Wine/WineProcess.hpp"\n'},
     [f"{CORE}/Foundation/Bad.hpp:3: Foundation/ (ground) includes Wine/ (floor 3), which is not below it"]),
    ("the core including Qt",
     {f"{CORE}/Wine/Bad.cpp": "#include <string>\n#include <QString>\n"},
     [f"{CORE}/Wine/Bad.cpp:2: Wine/ includes QString; only the application may use Qt"]),
    ("the core including the application",
     {f"{CORE}/Steam/Bad.cpp": '#include "State/AppState.hpp"\n'},
     [f"{CORE}/Steam/Bad.cpp:1: Steam/ includes KestrelwickApp/State/; KestrelwickCore does not stand on "
      "KestrelwickApp"]),
    ("the core including an application header whose folder name the core also has",
     {f"{CORE}/Updates/Bad.cpp": '#include "Updates/AppUpdateController.hpp"\n'},
     [f"{CORE}/Updates/Bad.cpp:1: Updates/ includes KestrelwickApp/Updates/; KestrelwickCore does not "
      "stand on KestrelwickApp"]),
    ("an application folder including a higher one",
     {f"{APP}/State/Bad.cpp": '#include "State/AppState.hpp"\n#include "Shell/ApplicationShell.hpp"\n'},
     [f"{APP}/State/Bad.cpp:2: KestrelwickApp/State/ (floor 2) includes KestrelwickApp/Shell/ (floor 8), "
      "which is not below it"]),
    ("a peer on the same floor",
     {f"{APP}/Updates/Bad.cpp": '#include "LauncherManagement/LauncherModel.hpp"\n'},
     [f"{APP}/Updates/Bad.cpp:1: KestrelwickApp/Updates/ (floor 3) includes KestrelwickApp/LauncherManagement/ "
      "(floor 3), which is not below it"]),
    ("the application's ground including a floor",
     {f"{APP}/Concurrency/Bad.hpp": '#include "Services/LaunchServices.hpp"\n'},
     [f"{APP}/Concurrency/Bad.hpp:1: KestrelwickApp/Concurrency/ (ground) includes KestrelwickApp/Services/ "
      "(floor 1), which is not below it"]),
    ("the starter including the application and Qt",
     {f"{STARTER}/main.cpp": '#include "Shell/ApplicationShell.hpp"\n#include <QCoreApplication>\n'},
     [f"{STARTER}/main.cpp:1: KestrelwickStarter/main.cpp includes KestrelwickApp/Shell/; KestrelwickStarter "
      "does not stand on KestrelwickApp",
      f"{STARTER}/main.cpp:2: KestrelwickStarter/main.cpp includes QCoreApplication; only the application "
      "may use Qt"]),
    ("folders without a floor",
     {f"{CORE}/Stray/Thing.hpp": "#pragma once\n", f"{APP}/Stray/Thing.hpp": "#pragma once\n",
      f"{CORE}/Resources/Helper.cpp": "int helper();\n",
      f"{CORE}/Wine/UsesStray.cpp": '#include "Stray/Thing.hpp"\n',
      "Sources/KestrelwickTools/main.cpp": "int main() {}\n", "Sources/Stray.hpp": "#pragma once\n"},
     [f"{CORE}/Wine/UsesStray.cpp:1: Wine/ includes Stray/Thing.hpp, a folder of KestrelwickCore/ that has "
      "no floor",
      f"{APP}/Stray/ has no floor in Sources/floors.txt",
      f"{CORE}/Resources/ has no floor in Sources/floors.txt",
      f"{CORE}/Stray/ has no floor in Sources/floors.txt",
      "Sources/KestrelwickTools/main.cpp:1: KestrelwickTools is in no section of Sources/floors.txt",
      "Sources/Stray.hpp:1: Stray.hpp is in no section of Sources/floors.txt"]),
    ("an angle-bracket project include",
     {f"{CORE}/Wine/Bad.hpp": "#pragma once\n#include <Steam/SteamLauncher.hpp>\n",
      f"{APP}/State/Bad.hpp": "#pragma once\n#include <Concurrency/Executor.hpp>\n"},
     [f"{CORE}/Wine/Bad.hpp:2: Wine/ includes Steam/SteamLauncher.hpp of Steam/ with angle brackets; "
      "project headers are included with quotes",
      f"{APP}/State/Bad.hpp:2: KestrelwickApp/State/ includes Concurrency/Executor.hpp of "
      "KestrelwickApp/Concurrency/ with angle brackets; project headers are included with quotes"]),
    ("'..' and '.' in a project include",
     {f"{CORE}/Wine/Bad.hpp": '#pragma once\n#include "../Steam/SteamLauncher.hpp"\n'
                              '#include "./Steam/SteamLauncher.hpp"\n'},
     [f"{CORE}/Wine/Bad.hpp:2: Wine/ includes ../Steam/SteamLauncher.hpp through '..'; a project header is "
      "included by its path from its section's root",
      f"{CORE}/Wine/Bad.hpp:3: Wine/ (floor 3) includes Steam/ (floor 12), which is not below it"]),
    ("an include the checker cannot read",
     {f"{CORE}/Wine/Bad.hpp": "#pragma once\n#define KW_HEADER <Steam/SteamLauncher.hpp>\n#include KW_HEADER\n"},
     [f"{CORE}/Wine/Bad.hpp:3: Wine/ includes KW_HEADER, which the checker cannot read; include a project "
      "header by its quoted path"]),
    ("sources of every type",
     {f"{CORE}/Wine/WineProcess.inl": ALL_BACK_EDGE, f"{CORE}/Wine/WineProcess.tpp": ALL_BACK_EDGE,
      f"{CORE}/Wine/Other.cc": ALL_BACK_EDGE, f"{CORE}/Wine/Other.hh": ALL_BACK_EDGE,
      f"{CORE}/Wine/Generated": ALL_BACK_EDGE},
     [f"{CORE}/Wine/{name}:2: Wine/ (floor 3) includes Steam/ (floor 12), which is not below it"
      for name in ("Generated", "Other.cc", "Other.hh", "WineProcess.inl", "WineProcess.tpp")]),
    ("a header at the core's root and its include",
     {f"{CORE}/Shared.hpp": "#pragma once\n", f"{CORE}/Wine/Bad.cpp": '#include "Shared.hpp"\n',
      f"{APP}/Helpers.cpp": "int helper();\n"},
     [f"{CORE}/Shared.hpp:1: a file at the root of KestrelwickCore/ has no floor in Sources/floors.txt; it "
      "belongs in a folder",
      f"{APP}/Helpers.cpp:1: a file at the root of KestrelwickApp/ has no floor in Sources/floors.txt; it "
      "belongs in a folder",
      f"{CORE}/Wine/Bad.cpp:1: Wine/ includes Shared.hpp, a file at the root of KestrelwickCore/ that has "
      "no floor"]),
    ("forward declarations of types from higher floors",
     {f"{CORE}/Wine/Bad.hpp": "#pragma once\nnamespace kw {\nclass SteamLauncher;\n"
                              "struct UpdateController;\n}\n"
                              "namespace kw::app {\n  class AppState;\n}\n",
      f"{APP}/Concurrency/Bad.hpp": "#pragma once\nnamespace kw {\nnamespace app { class AppState; }\n}\n"},
     [f"{CORE}/Wine/Bad.hpp:3: Wine/ (floor 3) declares kw::SteamLauncher of Steam/ (floor 12), which is not "
      "below it",
      f"{CORE}/Wine/Bad.hpp:4: Wine/ (floor 3) declares kw::UpdateController of Updates/ (floor 8), which is "
      "not below it",
      f"{CORE}/Wine/Bad.hpp:7: Wine/ declares kw::app::AppState of KestrelwickApp/State/; KestrelwickCore "
      "does not stand on KestrelwickApp",
      f"{APP}/Concurrency/Bad.hpp:3: KestrelwickApp/Concurrency/ (ground) declares kw::app::AppState of "
      "KestrelwickApp/State/ (floor 2), which is not below it"]),
    ("a link among the sources",
     {f"{CORE}/Wine/Linked.hpp": LINK_TO + "../Steam/SteamLauncher.hpp"},
     [f"{CORE}/Wine/Linked.hpp:1: a link among the sources; the checker follows no links"]),
    ("an opaque enum declared below its floor",
     {f"{CORE}/Steam/Arch.hpp": "#pragma once\nnamespace kw { enum class SteamArch : int { x64 }; }\n",
      f"{CORE}/Wine/Bad.hpp": "#pragma once\nnamespace kw { enum class SteamArch : int; }\n"},
     [f"{CORE}/Wine/Bad.hpp:2: Wine/ (floor 3) declares kw::SteamArch of Steam/ (floor 12), which is not "
      "below it"]),
]


def run(root):
    result = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True,
                            timeout=120)
    return result.returncode, result.stdout.splitlines(), result.stderr


class CheckLayersTest(unittest.TestCase):
    def make_tree(self, planted):
        root = pathlib.Path(tempfile.mkdtemp(prefix="check-layers-"))
        self.addCleanup(shutil.rmtree, root)
        (root / "Sources").mkdir()
        shutil.copy(REPOSITORY / "Sources" / "floors.txt", root / "Sources" / "floors.txt")
        for name, text in {**CLEAN, **planted}.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            if text.startswith(LINK_TO):
                path.symlink_to(text[len(LINK_TO):])
            else:
                path.write_text(text)
        return root

    def test_the_clean_tree_passes_in_silence(self):
        self.assertEqual(run(self.make_tree({})), (0, [], ""))

    def test_each_planted_back_edge_is_refused_where_it_stands(self):
        for name, planted, expected in CASES:
            with self.subTest(name):
                code, printed, errors = run(self.make_tree(planted))
                self.assertEqual(errors, "")
                self.assertEqual(sorted(printed), sorted(expected))
                self.assertEqual(code, 1)

    def test_the_repository_passes_in_silence(self):
        self.assertEqual(run(REPOSITORY), (0, [], ""))


if __name__ == "__main__":
    unittest.main()
