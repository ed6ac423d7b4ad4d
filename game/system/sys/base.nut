// sys/base: the first script the program runs, before its window and log
// exist. It shows the one thing this script may do: name the folder, under
// the per-user folders, that holds the settings, the log, the parameter file,
// replays and screenshots ("//<localappdata>/Quorvane/").
setAppDir("Quorvane");

// A test run puts "sys/testdir.cnut" on the disk beside the program (never
// into an archive) to give itself a folder of its own; sysRun of a missing
// file does nothing.
sysRun("testdir");
