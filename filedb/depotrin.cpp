// The file database and updater library.
