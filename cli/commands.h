// The hxwwan subcommands. Each receives the arguments after the subcommand's name
// (argv[0] is the subcommand) and returns the exit status: 0 success, 1 the thing
// asked for is absent or failed, 2 bad usage or a bad fixture.
#pragma once

int cmdReport(int argc, char **argv);
int cmdPorts(int argc, char **argv);
int cmdAt(int argc, char **argv);
int cmdInUse(int argc, char **argv);
int cmdDriverVersion(int argc, char **argv);
int cmdName(int argc, char **argv);
int cmdHex(int argc, char **argv);
int cmdPrefs(int argc, char **argv);
int cmdModems(int argc, char **argv);
int cmdWatch(int argc, char **argv);
int cmdMetrics(int argc, char **argv);
