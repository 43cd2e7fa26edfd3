#pragma once
// The working copy of a native project's metadata database: a LevelDB
// folder ".<name>_meta" under the user's local application data, packed into
// <name>.vlm in the project folder when the project closes; <name>.bak keeps
// the last .vlm that was restored successfully.
//
// Safety (docs/formats/vlg.md, "Metadata"):
// - a folder whose database lock is held elsewhere is never touched;
// - the folder carries a marker "owner.path" naming the volume file it
//   belongs to, so same-named projects in different folders never share or
//   overwrite each other's copy; a folder used by another open project makes
//   this one use ".<name>_meta_2" and so on;
// - nothing that may hold data is deleted while it might be the only copy:
//   a folder that cannot be opened, an orphaned folder and a .vlm that cannot
//   be restored are renamed aside;
// - packing writes <name>.vlm.tmp, pushes it to the disk and renames it over
//   <name>.vlm, and only then deletes the working folder.
//
// Threads: called with the project registry's mutex held (opening, creating)
// or from the project's destructor.

#include <string>

#include <boost/filesystem/path.hpp>

namespace ProjectIO {
class ProjectImplInterface;
}

namespace ProjectIO::Detail {

constexpr const char* kOwnerMarkerName = "owner.path";

// Picks the working folder for the project whose volume file is `vlgPath`:
// its own left-over copy if there is one, else the first free candidate.
// Empty when none is free. For a new project an existing copy of this
// project is deleted (its project was just replaced) and any other content
// renamed aside, so the database can be created fresh.
boost::filesystem::path ChooseWorkingFolder(const std::string& name,
                                            const boost::filesystem::path& vlgPath,
                                            bool newProject);

// Who has the working copy of the project whose volume file is `vlgPath`
// open in another process (DatabaseLockHolder), or "" when nobody does.
std::string WorkingCopyHolder(const std::string& name, const boost::filesystem::path& vlgPath);
// Opens the database of an existing project (the accessor's path is the
// working folder): the folder, else the .vlm, else the .bak, else a new
// database, with the assertions of each fallback. False with the reason
// when the project must stay closed (its database is in use elsewhere, or
// no database could be opened at all); `lockedElsewhere`, when given, tells
// the first case apart. A database in use is refused at once, never waited
// for, and the reason names its lock file.
bool OpenWorkingCopy(ProjectImplInterface& impl, const boost::filesystem::path& vlgPath,
                     std::string& failure, bool* lockedElsewhere = nullptr);

// True when the archive unpacks whole into a database folder (tried in a
// scratch folder of the temporary folder, removed again).
bool ArchiveRestores(const boost::filesystem::path& archive);

// Creates the database of a new project in the (absent) working folder.
bool CreateWorkingCopy(ProjectImplInterface& impl, const boost::filesystem::path& vlgPath);

// Removes the working folders whose marker names `vlgPath` and that no
// program has open: the metadata of a project whose folder is being removed
// because its conversion died before writing anything.
void RemoveWorkingCopiesOf(const std::string& name, const boost::filesystem::path& vlgPath);

// Closes the database and packs the working folder into the .vlm (see
// above); on failure asserts "Can not create zip file!." and keeps the folder.
bool PackWorkingCopy(ProjectImplInterface& impl);

}  // namespace ProjectIO::Detail
