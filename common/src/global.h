#pragma once
// CGlobal: the all-static holder of the common runtime's helpers, and the
// process-wide directories and flags. Its implementation is split by topic into
// global*.cpp files; each topic keeps its declarations in its own section below.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

// ---- Process-wide directories and flags ----

class CArchiveBudget;
class CLogger;

// Directories; each starts with an empty path (the current directory) until its
// initialiser below sets it.
extern QDir g_tempDirectory;        // "/opt/zuv/tmp" after CGlobal::initTempDirectory
extern QDir g_logDirectory;         // "/opt/zuv/tmp" after CGlobal::initLogAndTempDirectories
extern QDir g_productDirectory;     // "/opt/dwo/dwozuv" after CGlobal::initProductDirectory
extern QDir g_applicationDirectory; // the bin directory, set by the application object

// The global logger (null while there is none) and the key of its file, the
// first argument of every log call. Log through the ZUV_LOG_* macros of logger.h.
extern CLogger *g_globalLogger;
extern QString g_globalLogFile;

extern bool g_supportedQmxPresent; // true at load; the platform probe settles it
extern bool g_serviceMode;         // false at load; set in the service role
extern bool g_preferVmwBundle;     // true at load

// What an interrupted command's wait throws: not a std::exception, so that
// no step's error handling takes it for its own failure.
struct CInterrupted
{
    int signal;
};

class CGlobal
{
public:
    CGlobal() = delete;

    // ---- Paths and text helpers ----

    static bool initTempDirectory();
    static bool initLogAndTempDirectories();
    static bool initProductDirectory();
    static bool getSystemTempPath(QString *path);
    static bool getUpdateManagerTempPath(QString *path);

    // The part after the last "/" (empty when the path ends with "/").
    static QString getLastPathComponent(const QString &path);
    // name inside directory ("./name" when directory is empty). Names from a
    // listing, an archive or the store are joined here: QDir::filePath takes a
    // name that starts with ":" for one of Qt's resources and gives it back
    // alone, a path of the working directory.
    static QString pathIn(const QString &directory, const QString &name);
    // The text between the first opening and the last closing marker, trimmed.
    static bool hasEnclosedText(const QString &text, const QString &open, const QString &close);
    static QString getEnclosedText(const QString &text, const QString &open, const QString &close);
    // Replaces the user information of every URI in the text, whatever its
    // scheme and its case, by URI_CREDENTIAL_MASK: from after "://" up to the
    // last "@" of the authority. The rest of the text stays as written.
    static void maskUriCredentials(QString &uri);
    // The same masking, returned and not logged, for texts on their way into
    // a log line. In JSON text a URI also ends with the string that holds it
    // (at a quote not escaped and followed by ",", "}", "]", ":" or the end),
    // so an "@" of a later member never counts as its user information's.
    static QString maskedUriCredentials(const QString &text, bool json = false);

    // Global logger set-up: directories, then the logger of the role ("zuv" or
    // "zuvservice") writing to the numbered file of that role.
    static void initGlobalLogger(const QString &baseName);
    static void createGlobalLogger(const QString &baseName);
    static void deleteGlobalLogger();
    static void deleteGlobalLoggerIfPresent();
    static QString getRotatedLogFilePath(const QString &directory, const QString &baseName);

    // ---- Result codes and MessageIds ----

    // "<prefix>.2.7.2.<key>", prefix "zuv" with a supported processor, else
    // "dwozuv"; the key is getMessageIdKey(code) (messageidkey.h). Always 0.
    static int buildMessageId(int code, QString *messageId);

    // ---- Processes and shell commands ----
    // Results that no exit status (0..255) can take. A child ended by a signal is
    // a failure of its own kind, never its signal number read as an exit status.
    static constexpr int kProcessNotStarted = -1;
    static constexpr int kProcessTimedOut = -2;
    static constexpr int kProcessKilledBySignal = -3;
    static constexpr int kProcessStartTimeoutMs = 30000;

    // The argument-list runner: anything that carries outside input runs here,
    // without a shell, so each argument reaches the child as one literal string.
    // Standard output and standard error go together to outputFile (appended or
    // replaced); an empty outputFile discards them. Standard input is empty.
    // The child starts in workingDirectory (empty: the caller's); the caller's
    // own working directory never changes. A timeoutMs of -1 waits as long as
    // the child runs. Returns the exit status, or kProcessNotStarted (also when
    // the working directory or the output file cannot be entered or opened),
    // kProcessTimedOut (the child and its process group are killed first) or
    // kProcessKilledBySignal.
    static int runProgram(const QString &program, const QStringList &arguments,
                          const QString &outputFile = QString(), bool append = false,
                          int timeoutMs = 300000, const QString &workingDirectory = QString());
    // Seam for tests: while set, runProgram hands the child's part to child
    // (its output descriptor, -1 when the output is discarded) once the output
    // file is open, instead of starting a process; its answer is the result.
    using ChildFunction = int (*)(const QString &program, const QStringList &arguments, int outputFd);
    static void setChildFunction(ChildFunction child);

    // Fixed command texts only: runs through /bin/sh with no time-out.
    static int runSystemCommand(const QString &command, bool log);
    static bool runProcess(const QString &workingDirectory, const QString &program,
                           const QStringList &arguments, QByteArray &output, int timeoutMs);
    static bool runProcessWithOutputs(const QString &workingDirectory, const QString &program,
                                      const QStringList &arguments, QByteArray &output,
                                      QByteArray &errorOutput, int timeoutMs);
    static bool runProcessWithExitCode(const QString &workingDirectory, const QString &program,
                                       const QStringList &arguments, QByteArray &output,
                                       QByteArray &errorOutput, int &exitCode, int timeoutMs);
    static bool runUpdateManagerProcess(const QString &workingDirectory, const QString &program,
                                        const QStringList &arguments, const QByteArray &input,
                                        QByteArray &output, QByteArray &errorOutput, int &exitCode,
                                        int timeoutMs, const QString &rootDirectory, bool newLayout);
    static bool runProcessWithTerminal(const QString &workingDirectory, const QString &program,
                                       const QStringList &arguments, int timeoutMs);
    static bool startDetachedProcess(const QString &workingDirectory, const QString &program,
                                     const QStringList &arguments, qint64 &processId);
    static bool executeShellCommand(const QString &command, QByteArray &output);
    // Runs command (the program, with arguments each passed as they are; with
    // no arguments a fixed shell text) through runProgram into a new file that
    // then takes outputFile's name (removed again with remove). True only when
    // the output was read and the command exited with 0.
    static bool runCommandToFile(const QString &command, QByteArray &content,
                                 const QString &outputFile, const QStringList &arguments,
                                 bool remove);
    static bool isProcessAlive(qint64 processId);
    // A process of real user id 0 whose name (or program file name) is
    // processName followed by the end or white space.
    static bool isProcessRunning(const QString &processName);
    static bool isUpdateManagerServiceRunning();
    // Counts root's processes whose executable is this install's program
    // ("/opt/zuv/bin/zuv", links resolved, or that path " (deleted)") by their
    // arguments: "/svc" the service, a "-" keyword an on-demand run.
    static bool countRunningInstances(int &serviceCount, int &onDemandCount);
    static bool isServiceRunning();

    // ---- Clocks and sleeps (globalclock.cpp) ----
    // Every reading of the time that the executors act on comes through here, so a
    // test process can set the clocks and sleep in no real time; a real zuv never
    // sets them and runs on real time.
    static QDateTime currentDateTime();     // the local date-time
    static qint64 monotonicMilliseconds(); // a monotonic clock; only differences mean anything
    // Blocks the calling thread for that long; 0, or -1 when interrupted.
    static int sleepMilliseconds(int milliseconds);
    // The stage run's clock (g_stageTimer), on the monotonic clock: restarted when
    // staging begins, its elapsed milliseconds 0 until it first started.
    static void restartStageTimer();
    static bool isStageTimerStarted();
    static qint64 stageTimerElapsed();
    // Seams for tests (null: the real clocks and sleep).
    using WallClockFunction = QDateTime (*)();
    using MonotonicClockFunction = qint64 (*)();
    using SleepFunction = void (*)(int milliseconds);
    static void setWallClock(WallClockFunction clock);
    static void setMonotonicClock(MonotonicClockFunction clock);
    static void setSleepFunction(SleepFunction sleep);
    // An interruptible command: between beginInterruptible and
    // endInterruptible, on the thread that began it, the first SIGINT, SIGTERM
    // or SIGHUP a handler notes is kept, and each wait of that thread looks at
    // it at least once a second (sleepMilliseconds in slices, a child's wait,
    // a copy between its pieces): checkInterrupt then throws CInterrupted,
    // which unwinds the command to the one place that ends it through the
    // recovery.
    static void beginInterruptible();
    static void endInterruptible();
    // Throws CInterrupted when a signal was kept (only on the thread that
    // began the section, never while an exception unwinds).
    static void checkInterrupt();
    static bool isInterruptPending();
    // Whether the calling thread's waits slice themselves.
    static bool isInterruptibleHere();
    // For a signal handler (async-signal-safe). noteInterrupt: inside the
    // section the first signal is kept; a second one, or one outside, takes
    // its default action at once (what a kill leaves). noteStop (the
    // service's stop): kept inside the section, nothing outside.
    static void noteInterrupt(int signal);
    static void noteStop(int signal);
    // SIGINT, SIGTERM and SIGHUP go to a thread of their own, which notes
    // them as noteInterrupt does; they interrupt no system call.
    static void watchInterruptSignals();

    // ---- Console input and output ----
    static void printToConsole(const QString &text, bool newline = true);
    static void printToConsoleWithTime(const QString &text);
    // One character from descriptor 0 without echo or line editing; EOF at the end.
    static int readRawChar();
    // Reads up to Enter (or the end of input) with the erase key honoured; the
    // terminal stays without echo for the whole line, so nothing typed ahead shows.
    // The longest console line kept; what follows on that line is read and dropped.
    static constexpr int kMaxConsoleLineBytes = 1024;
    static QString readConsoleLine(const QString &prompt, bool echo);
    static QString readPassword(const QString &prompt = QString());
    static void logBytesAsHex(const unsigned char *bytes, int count);

    // ---- Files and directories ----
    // readFileToBuffer hands out a malloc-ed buffer (content plus one NUL) that
    // the caller frees; 0 on success, 1 on failure.
    static int readFileToBuffer(const QString &path, char *&buffer, int &length);
    // Appends the descriptor's bytes up to its end, or until more than limit
    // are in content, so a file that grew past a bound is seen to; a read a
    // signal interrupts is made again. False on a read error.
    static bool readUpTo(int fd, qint64 limit, QByteArray *content);
    // Reads the descriptor to its end in pieces of up to size bytes into chunk,
    // handing each piece's count to take; a read a signal interrupts is made
    // again. False on a read error or when take refuses a piece.
    static bool readEachChunk(int fd, char *chunk, size_t size, const std::function<bool(size_t)> &take);
    static bool readFileToString(QString &text, const QString &path);
    // Failure flag: false when at least one non-empty line was appended.
    static bool readFileLines(const QString &path, QStringList &lines);
    // True only when every byte (the UTF-8 text up to its first NUL) reached the
    // file. Written as writeFileAtomically does, keeping an existing file's mode.
    static bool writeStringToFile(const QString &text, const QString &path);
    // State files: a temporary file in the same directory created with the final
    // permissions, every write checked, fsync, rename over the old file, fsync of
    // the directory. A reader sees the old or the new content, never a mixture.
    // A link at path is replaced, not written through; a device, pipe or
    // directory there is refused.
    static bool writeFileAtomically(const QByteArray &content, const QString &path,
                                    unsigned int permissions = 0644);
    static bool deleteFile(const QString &path);
    // Log files (logs, console files, results and log archives) are the
    // owner's alone: openLogFile opens path for writing, appending or
    // truncating, creates it 0600 and narrows an existing regular file to
    // 0600 (a device or pipe at the name is used as it is); the descriptor is
    // the caller's, -1 when the open failed. narrowLogFile does the same to an
    // existing file without a write and follows no link; false when it could not.
    static int openLogFile(const QString &path, bool append);
    static bool narrowLogFile(const QString &path);
    // The copy is a new file renamed into place (over the destination with
    // replace; without, an existing destination makes every attempt fail).
    static bool copyFileWithRetry(const QString &source, const QString &destination, bool replace);
    // Tree operations never follow a symbolic link on either side: links are
    // removed as links, are not copied, and a link in the destination (its own
    // name included) is refused. Directories are walked by descriptor, so one
    // swapped for a link meanwhile is not entered either. With a time-out, a
    // copy whose stage time has run out stops and answers false.
    static bool copyDirectoryTree(const QString &source, const QString &destination,
                                  const QStringList &nameFilters, bool recursive,
                                  bool makeExecutable, bool move, const QStringList &exclusions,
                                  int timeoutMs);
    // The regular files of source named in names (what is no file is passed
    // by), each copied into destination as copyDirectoryTree copies one.
    static bool copyNamedFiles(const QString &source, const QString &destination, const QStringList &names);
    static bool removeDirectoryRecursively(const QString &path);
    // Empties the directory and keeps it; false for the root directory under
    // any of its names.
    static bool clearDirectory(const QString &path);
    // Empties an open directory through its descriptor; its hidden entries stay.
    static bool clearDirectoryAt(int fd);
    // The update manager's DWODRAV directory (any case of the name) in its
    // temporary directory, removed whole; false when a removal failed.
    static bool removeUpdateManagerTempDirectory(bool systemTemp);
    // Every regular file whose name (its bytes, any case, hidden ones too)
    // matches one of the shell patterns, in directory and in each directory
    // below it that is no link; false when directory cannot be opened or any
    // removal failed.
    static bool removeMatchingFiles(const QString &directory, const QStringList &patterns);
    // The names in an open directory as their bytes (hidden ones only when
    // asked for), in the order of the tree helpers' listings.
    static QList<QByteArray> entryNamesAt(int fd, bool hidden = false);
    // The directory name in parent removed whole through descriptors, never
    // through a link; false when it is no directory or a removal failed.
    static bool removeDirectoryAt(int parent, const QByteArray &name);
    static void calculateDirectorySize(const QString &path, const QStringList &nameFilters,
                                       quint64 &total);
    static bool getAvailableDiskSpace(const QString &path, quint64 &freeBytes);
    // The "Available" field (1024-byte blocks) of "df -Pk"'s second line, in
    // bytes; false without one.
    static bool availableBytesIn(const QByteArray &output, quint64 &freeBytes);
    // Creates path with its parents: a relative path below base, an absolute
    // one as it is; either must lie inside base (refused otherwise). A path
    // equal to base's own becomes "." and creates base itself.
    static bool createPath(QDir &base, QString &path);
    static int createVersionDirectory();

    // ---- Versions and component discovery ----
    // readDRAVVersion: which file layout the staged update manager has.
    static constexpr int kDravNewLayout = 76;
    static constexpr int kDravOldLayout = 77;

    // Against the program's own version (major.minor.submajor, an optional
    // "-build" suffix ignored; a part that is not a number reads as 0).
    static bool isNewerThanCurrentVersion(const QString &version);
    static bool isSameAsCurrentVersion(const QString &version);
    // Whether a package named like zuv-2.7.2-15.linux... is a newer build of the
    // installed version; a found answer is kept until resetComponentBuildCheck.
    static bool isNewerBuildAvailable(const QString &componentPath);
    static void resetComponentBuildCheck();
    // The version and the build (the release's first "." piece, 0 when that
    // is no number) of "rpm -q --qf '%{VERSION}\n%{RELEASE}\n'"; false
    // without two lines.
    static bool installedVersionIn(const QByteArray &output, QString &version, int &build);
    static int readDRAVVersion(const QString &stagingDirectory, QStringList &versions);
    static bool getOsNameAndVersion(QString &name, QString &version);
    // The third blank-separated word of "vmware -v" up to a NUL; false without one.
    static bool osVersionIn(const QByteArray &output, QString &version);
    // Failure flags: false when a file was chosen (its name, without directory).
    static bool discoverComponentFiles(const QString &directory, QString &fileName, int mode);
    static bool findVmexeFile(const QString &directory, QString &fileName);

    // ---- Zip extraction ----
    // 0 when every entry was extracted below destination, 1 on the first failure,
    // after which the files and directories it made are removed again. Refused:
    // absolute names, ".." components, NUL in a name, names over 255 bytes,
    // sizes no compression can produce, encrypted entries, data that fails its
    // CRC, and an archive whose declared entries or total exceed what budget
    // has left (null: one component's budget) or what destination can give
    // while keeping 5 % of its space and inodes free (the total written is held
    // to the declared one); a whole archive takes its share of budget.
    // Entries are streamed in chunks, each written to a temporary file and
    // renamed into place once whole, and no symbolic link is ever followed
    // below destination.
    static int extractZipFile(const QString &zipPath, const QString &destination, CArchiveBudget *budget = nullptr);

    // ---- Platform probes and virtual-media mounting ----
    // grep pattern of the management processor's line in "lspci -p": vendor,
    // supported device IDs, subsystem vendor and subsystem IDs.
    static constexpr const char *kSupportedQmxPciPattern =
        "1f0b.*[45][0-9a-f][0-3][0-9a-f].*1f0b.*[0-9a-f]";
    static constexpr const char *kVirtualMediaMountPoint = "/media/dwozuvvmediaiso";

    // Clears g_supportedQmxPresent and sets it again when lspci shows the processor.
    static void detectSupportedQmx();
    static bool isQmxDriverInstalled();
    // True with the boot time when the uptime is at least one second.
    static bool getSystemUptime(QDateTime &bootTime);
    // The seconds of "esxcli system stats uptime get" (microseconds); 0 or
    // less when the output is no number.
    static qint64 uptimeSecondsIn(const QString &output);
    static void getCdromDriveNames(QStringList &names);
    // The drive names of the info file's "drive name:" line; names stays as
    // it was when no line has them.
    static void cdromDriveNamesIn(const QStringList &lines, QStringList &names);
    // Whether a drive's vendor and model lines name the processor's virtual DVD.
    static bool isVirtualMediaDrive(const QStringList &vendor, const QStringList &model);
    // Whether they name the processor's virtual floppy.
    static bool isVirtualFloppyDrive(const QStringList &vendor, const QStringList &model);
    // 0 and drive replaced by its /dev path when it is the processor's virtual DVD.
    static int findVirtualMediaDevice(QString &drive);
    static bool isProcessorDrive(const QStringList &vendor, const QStringList &model, const QString &modelName);
    // Mounts run without a shell, the paths as arguments: 0 mounted; 1 when the
    // mount point could not be made or the mount failed (the point is removed then).
    static int mountVirtualMedia(const QString &devicePath);
    static bool unmountVirtualMedia(const QString &mountPoint);
    static int mountIsoImage(const QString &isoPath, const QString &mountPoint);
    // Failure flag: false with the generation (such as Vyr10) from the product name.
    static bool getServerGeneration(QString &generation);
    // The same from the output of "dmidecode -t 1".
    static bool serverGenerationIn(const QByteArray &output, QString &generation);

    // ---- Instance locks, pid file and service start-up helpers ----
    static constexpr const char *kServicePidFile = "/var/run/vmware/daemon-zuv-zuv.pid";

    // True when the lock could not be taken. The lock (service.lock or
    // ondemand.lock beside the bin directory) is held until it is released or
    // the process ends.
    static bool lockFileForConcurrency(bool onDemand);
    // 0 when released (or not held).
    static int releaseLockFile(bool onDemand);
    // Takes the role's lock; true only when another live process holds it.
    static bool isAnotherInstanceRunning(bool onDemand);
    // Whether another process holds the on-demand lock; asks without taking it.
    static bool isOnDemandCommandRunning();
    static bool closeStandardFds();
    // The service's pid as decimal text without a line feed, written atomically.
    static bool writeLinuxServicePidToFile();
    static bool readLinuxServicePidFromFile(int &processId);
    static void deleteLinuxServicePidFile();
    static bool isServiceMode();
    // Posts an event of type kApplicationEventType to the application instance.
    static constexpr int kApplicationEventType = 192;
    static void postApplicationEvent();
    // With VELTRAX, main's last step when the run asked for it: the update
    // manager's logs gathered and uploaded to the processor's BLOB store through
    // a store adapter of its own. Defined in the service layer
    // (service/src/globalofflinelogs.cpp), which has the store.
    static void gatherOfflineLogsOnExit(const QString &applicationDirectory, bool veltraxFlag, bool isVyr10);

    // ---- Crypto library loading ----
    // libcrypto is opened at run time, never linked; main calls the loader once
    // before any helper below runs. Both return 0 on success, 1 on failure.
    static int findOpenSSLLibrary(QStringList *libraries);
    static int loadOpenSSLLibrary();

    // ---- AES, hex and base64 helpers ----
    // Lengths are byte counts passed by pointer: in the input length, out the
    // output length. Hex and AES buffers are released with delete[]; base64 and
    // credential texts and base64-decoded buffers with free().
    static int hexDigitValue(char c);
    static char hexDigit(int value);
    static char *hexEncode(const unsigned char *bytes, qint64 *length);
    static unsigned char *hexDecode(const char *hex, qint64 *length);

    static int base64EncodeBuffer(char *target, qint64 targetSize, qint64 *outLength,
                                  const unsigned char *bytes, qint64 count);
    static int base64DecodeBuffer(unsigned char *target, qint64 targetSize, qint64 *outLength,
                                  const char *text, qint64 textLength);
    static char *base64Encode(const unsigned char *bytes, qint64 count, const char *prefix);
    static unsigned char *base64Decode(const char *text, qint64 textLength, qint64 *outCount);

    // Reversible encoding of user names and passwords held in memory; the same
    // form as the host library's, so either side decodes the other's texts.
    static int randomNonZeroByte();
    static char *encodeCredentialText(const char *text);
    static char *decodeCredentialText(const char *encoded);

    // The context is libcrypto's EVP_CIPHER_CTX.
    static bool initAes128Encrypt(const unsigned char *key, struct evp_cipher_ctx_st *context);
    static bool initAes256Encrypt(const unsigned char *key, struct evp_cipher_ctx_st *context);
    static bool initAes128Decrypt(const unsigned char *key, struct evp_cipher_ctx_st *context);
    static bool initAes256Decrypt(const unsigned char *key, struct evp_cipher_ctx_st *context);
    static unsigned char *aesEncryptUpdate(struct evp_cipher_ctx_st *context, const unsigned char *input,
                                           qint64 *length);
    static unsigned char *aesDecryptUpdate(struct evp_cipher_ctx_st *context, const unsigned char *input,
                                           qint64 *length);

    // The key is zero-terminated hex text of exactly 32 (AES-128) or 64
    // (AES-256) characters; any other length is refused.
    static bool aes128EncryptBuffer(const unsigned char *plain, const char *hexKey,
                                    unsigned char **out, qint64 *length);
    static bool aes256EncryptBuffer(const unsigned char *plain, const char *hexKey,
                                    unsigned char **out, qint64 *length);
    // unpad false keeps every decrypted byte: a wrapped key has no padding,
    // though its last byte may look like some.
    static bool aes256DecryptBuffer(const unsigned char *cipher, const char *hexKey,
                                    unsigned char **out, qint64 *length, bool unpad = true);

    static bool encryptToHex(const QString &plain, const QString &hexKey, QString *out,
                             bool plainIsHex);
    static bool decryptFromHex(const QString &hexCipher, const QString &hexKey, QString *out,
                               bool hexOutput, bool unpad = true);
    static int encryptToHex128(const QString &plain, QString *out, const QString &hexKey);

    // ---- Package signature verification ----
    // True only when the RSA/SHA-512 signature in signatureFile covers its
    // signed part followed by file, which may be at most 32 MiB long (a longer
    // file fails: its tail would be unchecked). keyIsSubjectPublicKeyInfo
    // selects "BEGIN PUBLIC KEY" over "BEGIN RSA PUBLIC KEY".
    static bool verifyHasSignature(const QString &file, const QString &signatureFile,
                                   const QString &publicKeyFile, bool keyIsSubjectPublicKeyInfo);

    // ---- Database ----
    // Opens the pool on "/opt/zuv/vital/zuv.pdb", creates or extends every
    // registered class's tables and adds "database.log" to the global logger.
    static int initializeDatabase();

    // ---- Audit log ----
    // The installation identifier every audit record carries (fixed).
    static QString getInstallationGuid();
};
