// velmora: the command-line host of the engine.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Application/AboutJSONParser.h"
#include "HostCommands.h"
#include "HostLog.h"
#include "SBFramework/SBAssert.h"
#include "VelmoraVersion.h"

namespace {

// Prints the help text to the given stream and turns the choice of stream into an exit status, so
// that main can return the call directly.
int Usage(FILE* out) {
  // The text is itself the format string of fprintf, with no arguments behind it: a percent sign
  // added to the help has to be written twice.
  std::fprintf(out,
               "usage: velmora [--verbose] <command> ...\n"
               "           every command below; the engine's log goes to the log file\n"
               "           Velmora/velmora.log in the user's application data\n"
               "           ($XDG_DATA_HOME or ~/.local/share), or with --verbose to\n"
               "           standard error, above the command's own messages\n"
               "       velmora convert [--time-series] [--tcf-image RI|FL] <input>... <project>\n"
               "           converts into the new project folder: a TIFF, PNG, JPEG or BMP file,\n"
               "           folder or list of files, a DICOM folder, a NIfTI, NRRD or MRC file,\n"
               "           an Imaris (.ims), TCF (.tcf), CZI (.czi), LIF (.lif), ND2 (.nd2),\n"
               "           SlideBook (.sld) or OIR (.oir) file, a local OME-Zarr store (folder),\n"
               "           or an OME-Zarr store at an http://, https:// or s3:// URL;\n"
               "           --time-series makes a list of TIFF files frames and a NRRD file's\n"
               "           fourth or list axis time; --tcf-image picks the image of a TCF file\n"
               "           that holds both\n"
               "       velmora convert bossdb:<collection>/<experiment>/<channel>\n"
               "                       --offset X,Y,Z --size X,Y,Z <project>\n"
               "           converts a window of the BossDB web archive\n"
               "       velmora info <project> [--json]\n"
               "           describes a project: its folder or .vlg file, an OME-Zarr store\n"
               "           (folder or http://, https:// or s3:// URL), an .ims file or a\n"
               "           MouseLight project (.json file or its folder)\n"
               "       velmora pacs servers [add <name> <ae-title> <host> <port> | remove <name>]\n"
               "       velmora pacs ae-title [<title>]\n"
               "       velmora pacs query <server> [--name N] [--id I] [--date D] [--modality M]\n"
               "                          [--show-patient]\n"
               "       velmora pacs retrieve <server> <study-uid> [--port P]\n"
               "           DICOM servers: list, add or remove them, show or set this program's\n"
               "           AE title, query a server for studies, retrieve one\n"
               "       velmora view [<project>] [--frames N] [--hidden] [--screenshot out.png]\n"
               "                    [--frame K] [--play [--loop] [--fps N]]\n"
               "                    [--preset P] [--channel-color C=NAME ...]\n"
               "                    [--display desktop|anaglyph]\n"
               "           starts the engine and shows its window until it is closed (or N\n"
               "           frames have run); --hidden keeps the window hidden; --screenshot\n"
               "           writes the last frame drawn. With a project: --frame shows frame K\n"
               "           of a time series, --play plays it (back and forth, or round with\n"
               "           --loop) at N frames per second (0.5, 1, 3, 5, 10, 15, 20, 30, 60);\n"
               "           --preset selects shader preset P (0 to 9) and --channel-color gives\n"
               "           channel C (0 to 3) a colour by name, both stored in the project;\n"
               "           --display anaglyph shows the scene in red/cyan stereo\n"
               "       velmora render <project> --out view.png [--size WxH] [--render N|mip|dvr]\n"
               "                      [--camera-json FILE] [--timeout S] [--stereo anaglyph]\n"
               "       velmora render <project> --out pano.png [--size WxH]\n"
               "                      --panorama mono|stereo180|stereo360\n"
               "       velmora render <project> --cubemap FOLDER\n"
               "           draws the project off screen (needs an X display) and writes a PNG\n"
               "           (--size 1 to 8192 each way, 512x512 by default); --camera-json\n"
               "           writes the view, projection and model matrices, the volume's box and\n"
               "           the windows and thresholds (common and per channel) drawn with;\n"
               "           --timeout gives up after S seconds (60 by default) of waiting for\n"
               "           bricks; --panorama writes a panorama where the viewer stands and\n"
               "           --cubemap six faces of the room into FOLDER. The project is any\n"
               "           that velmora info describes\n"
               "       velmora script <file.py> [args...] [--project P [--attach A]]\n"
               "           runs a Python file in the engine's interpreter with the running\n"
               "           engine as `driver` (and the project P open, A attached beside it;\n"
               "           pictures and --project need an X display);\n"
               "           exits 1 with the traceback when the script raises\n"
               "       velmora --version\n"
               "       velmora --licenses\n"
               "           lists the third-party libraries the engine uses, with their licences\n"
               "       velmora --help\n");
  // Help that was asked for goes to standard output and counts as success, 0. On another stream
  // the text follows a wrong command line, and the status is 2, which keeps it apart from the 1
  // that a failed --licenses returns.
  return out == stdout ? 0 : 2;
}

}  // namespace

namespace VelmoraHost {

// Hands the status back unchanged, so a failing command can report and leave in one statement, as
// main does with Complain(1, ...). The message needs no newline at its end and may contain percent
// signs, because it is printed through %s.
int Complain(int status, const std::string& message) {
  std::fprintf(UserErr(), "velmora: %s\n", message.c_str());
  return status;
}

}  // namespace VelmoraHost

// Works in a fixed order: leading verbose flags, the command word, help, the start of the log,
// then the command. Whatever is returned here becomes the exit status of the process.
int main(int argc, char** argv) {
  // Engine lines go to the log, so that standard output stays clean for
  // what the command itself prints and standard error for the user.
  SetLoggingFunc(&VelmoraHost::LogLine);
  // Index in argv of the command word once the loop below has stepped over the flags.
  int first = 1;
  bool verbose = false;
  // Only flags in front of the command are taken here, and repeats do no harm: "velmora -v -v info
  // p" leaves first at 3. A --verbose after the command stays among its arguments and does not set
  // this switch.
  for (; first < argc && (std::strcmp(argv[first], "--verbose") == 0 ||
                          std::strcmp(argv[first], "-v") == 0);
       ++first)
    verbose = true;
  // Has to come before argv[first] is read below. The log is not started yet, so the text goes
  // straight to stderr.
  if (first >= argc) return Usage(stderr);
  std::string command = argv[first];
  // Holds what follows the command word, without the word itself: "velmora -v info p --json" has
  // first at 2 and gives "p" and "--json". When the command comes last, both ends of the range
  // meet and the list is empty.
  const std::vector<std::string> arguments(argv + first + 1, argv + argc);
  // Answered before StartLog, so asking for help starts no log.
  if (command == "--help" || command == "-h") return Usage(stdout);
  // Rebuilds the call for the log, verbose flags included, with a fixed program name in place of
  // argv[0]. The arguments are joined by single spaces without quotes, so one that contains a
  // space looks like two.
  std::string commandLine = "velmora";
  for (int i = 1; i < argc; ++i) commandLine += std::string(" ") + argv[i];
  // The commands below run with the log already started, and their messages to the user go through
  // UserErr() instead of plain stderr.
  VelmoraHost::StartLog(verbose, commandLine);
  if (command == "--version") {
    // The version goes out twice: as an engine line through Print, and on standard output as the
    // result the caller reads.
    Print(LOG_INFO, "Velmora engine %s", GetVelmoraVersion());
    std::printf("velmora %s\n", GetVelmoraVersion());
    return 0;
  }
  if (command == "--licenses") {
    // This is the one branch where main loads the settings itself; the Run functions are handed
    // nothing but their arguments.
    VelmoraHost::LoadSettings();
    AboutJSONParser parser;
    parser.ParseAboutInfo();
    const AboutJSONParser::AboutLicenseList list = parser.GetLicenseList();
    // An empty list is the sign of failure here. The complaint adds the cause taken from the log,
    // and the status is 1 because the command line itself was right.
    if (list.empty())
      return VelmoraHost::Complain(1, std::string("no libraries listed: ") +
                                          AboutJSONParser::kFile +
                                          " is missing or unreadable: " + VelmoraHost::LoggedCause());
    // One line per library with name, licence and website separated by tabs, which a script can
    // split.
    for (const auto& entry : list)
      std::printf("%s\t%s\t%s\n", entry.name.c_str(), entry.license.c_str(),
                  entry.website.c_str());
    return 0;
  }
  // Names are compared exactly, including case, and each function's result is passed on as the
  // exit status.
  if (command == "convert") return VelmoraHost::RunConvert(arguments);
  if (command == "info") return VelmoraHost::RunInfo(arguments);
  if (command == "pacs") return VelmoraHost::RunPacs(arguments);
  if (command == "view") return VelmoraHost::RunView(arguments);
  if (command == "render") return VelmoraHost::RunRender(arguments);
  if (command == "script") return VelmoraHost::RunScript(arguments);
  // Reached by whatever matched no name above, such as "Info" or an unknown option placed before
  // the command. The complaint names the word first, then the whole usage text follows on the same
  // stream.
  std::fprintf(VelmoraHost::UserErr(), "velmora: unknown command '%s'\n", command.c_str());
  return Usage(VelmoraHost::UserErr());
}
