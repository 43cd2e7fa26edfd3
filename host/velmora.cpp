// velmora: the command-line host of the engine.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Application/AboutJSONParser.h"
#include "HostCommands.h"
#include "SBFramework/SBAssert.h"
#include "VelmoraVersion.h"

namespace {

// The host's log sink: engine lines go to standard error so that standard
// output stays clean for what the command itself prints.
void HostLog(const char* format, va_list args) { std::vfprintf(stderr, format, args); }

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: velmora convert [--time-series] [--tcf-image RI|FL] <input>... <project>\n"
               "           converts a TIFF, PNG, JPEG or BMP file, folder or list of files,\n"
               "           a DICOM folder, a NIfTI, NRRD or MRC file, or an Imaris (.ims),\n"
               "           TCF (.tcf), CZI (.czi) or LIF (.lif) file into the new project\n"
               "           folder; --time-series makes a list of TIFF files frames and a\n"
               "           NRRD file's fourth or list axis time; --tcf-image picks the\n"
               "           image of a TCF file that holds both\n"
               "       velmora convert bossdb:<collection>/<experiment>/<channel>\n"
               "                       --offset X,Y,Z --size X,Y,Z <project>\n"
               "           converts a window of the BossDB web archive\n"
               "       velmora info <project> [--json]\n"
               "           describes a project (its folder or its .vlg file)\n"
               "       velmora pacs servers|ae-title|query|retrieve ...\n"
               "           DICOM servers: list them, query a server for studies, retrieve one\n"
               "       velmora view [<project>] [--frames N] [--hidden] [--screenshot out.png]\n"
               "           starts the engine and shows its window until it is closed\n"
               "           (or N frames have run); --hidden keeps the window hidden\n"
               "                    [--preset P] [--channel-color C=NAME ...]\n"
               "           with a project: selects shader preset P (0 to 9), gives channel C\n"
               "           (0 to 3) a colour by name, and stores both in the project\n"
               "       velmora render <project> --out view.png [--size WxH] [--render N|mip|dvr]\n"
               "                      [--camera-json FILE] [--timeout S] [--stereo anaglyph]\n"
               "           draws the project off screen (needs an X display) and writes a PNG\n"
               "       velmora script <file.py> [args...] [--project P [--attach A]]\n"
               "           runs a Python file in the engine's interpreter with the running\n"
               "           engine as `driver` (and the project P open); exits 1 with the\n"
               "           traceback when the script raises\n"
               "       velmora --version\n"
               "       velmora --licenses\n"
               "           lists the third-party libraries the engine uses, with their licences\n"
               "       velmora --help\n");
  return out == stderr ? 2 : 0;
}

}  // namespace

namespace VelmoraHost {

int Complain(int status, const std::string& message) {
  std::fprintf(stderr, "velmora: %s\n", message.c_str());
  return status;
}

}  // namespace VelmoraHost

int main(int argc, char** argv) {
  SetLoggingFunc(&HostLog);
  if (argc < 2) return Usage(stderr);
  std::string command = argv[1];
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "--help" || command == "-h") return Usage(stdout);
  if (command == "--version") {
    Print(LOG_INFO, "Velmora engine %s", GetVelmoraVersion());
    std::printf("velmora %s\n", GetVelmoraVersion());
    return 0;
  }
  if (command == "--licenses") {
    VelmoraHost::LoadSettings();
    AboutJSONParser parser;
    parser.ParseAboutInfo();
    const AboutJSONParser::AboutLicenseList list = parser.GetLicenseList();
    if (list.empty())
      return VelmoraHost::Complain(1, std::string("no libraries listed: ") +
                                          AboutJSONParser::kFile +
                                          " is missing or unreadable (see the messages above)");
    for (const auto& entry : list)
      std::printf("%s\t%s\t%s\n", entry.name.c_str(), entry.license.c_str(),
                  entry.website.c_str());
    return 0;
  }
  if (command == "convert") return VelmoraHost::RunConvert(arguments);
  if (command == "info") return VelmoraHost::RunInfo(arguments);
  if (command == "pacs") return VelmoraHost::RunPacs(arguments);
  if (command == "view") return VelmoraHost::RunView(arguments);
  if (command == "render") return VelmoraHost::RunRender(arguments);
  if (command == "script") return VelmoraHost::RunScript(arguments);
  std::fprintf(stderr, "velmora: unknown command '%s'\n", command.c_str());
  return Usage(stderr);
}
