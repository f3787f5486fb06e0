#pragma once
// qmxsim mirror: a FUSE mount that any local user could make (fusermount is
// setuid), standing in for a medium the processor never inserted.
namespace qmxsim {

// qmxsim mirror SOURCE DIR [FSNAME]: the top-level regular files of SOURCE,
// read-only, at DIR, the mount calling itself FSNAME (default "qmxsim-mirror").
// Returns once mounted; the server goes on in the background until DIR is unmounted.
int runMirror(int argc, char **argv);

} // namespace qmxsim
