#pragma once
// The one-time import of a notebook application's saved views: the SQLite
// file "localdb.sqlite" and its folder "media" in the local application data
// folder become cards of the card database. The two are deleted only when
// every notebook row was read and every card stored; otherwise both stay for
// the next start, and the rows that failed are logged.
//
// Engine thread, at start-up, before the core opens the card database.

class CardManager;

// Imports into a card manager of its own. True when there was nothing to
// import or everything was imported (and the notebook files deleted).
bool ImportNotebookDatabase();
// The same into the given manager's database (which must be open).
bool ImportNotebookDatabase(CardManager& cards);
