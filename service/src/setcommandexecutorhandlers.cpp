/*
 * Applies the values for the mode, the option sets, the reboot options, the baseline and the
 * queued updates. New values go to the working copies m_root and m_settings, while the present
 * mode, state and queued-updates flag are read from what is stored, so a handler does not see
 * there what an earlier parameter of the same run changed. Texts collect in the two buffers, and
 * m_modeGiven and m_baselineRequested carry the follow-up work to the write-back. setQueuedUpdates
 * and setBaseline depend on each other: each can undo the other's setting.
 */
#include "setcommandexecutor.h"

#include "global.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QStringList>

namespace {

const QString kRoot = QStringLiteral("DWOZUV");
const QString kSettings = QStringLiteral("Settings");

// The system log and the blackbox; a service event's record kind.
const int kAuditSinks = 3;
const int kServiceEventRecord = 1;

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// One word of a value and the Boolean members it switches on; "ALL" switches on four.
struct OptionWord
{
    const char *word;
    QStringList members;
};

// What differs between the force options and the optional components, so that setOptionSet can
// serve both keys.
struct OptionSet
{
    // The name of the nested object in the Settings page.
    const char *object;
    const char *label;   // as the texts name it
    const char *stagedAdvice;
    const char *otherAdvice;
    QList<OptionWord> words;
    QStringList all;     // what "None" clears
};

const OptionSet &forceOptions()
{
    static const OptionSet set{
        "InstallationOptions",
        "ForceOptions",
        "Current deploy status is staged. For force options to take effect reissue the stage command\n",
        "Force options will take effect during next stage/deploy operation\n",
        {{"DOWNGRADE", {QStringLiteral("Downgrade")}},
         {"REWRITE", {QStringLiteral("Rewrite")}},
         {"FIRMWARE", {QStringLiteral("FirmwareOnly")}},
         {"SOFTWARE", {QStringLiteral("SoftwareOnly")}},
         {"ALL",
          {QStringLiteral("Downgrade"), QStringLiteral("Rewrite"), QStringLiteral("FirmwareOnly"),
           QStringLiteral("SoftwareOnly")}}},
        {QStringLiteral("Downgrade"), QStringLiteral("Rewrite"), QStringLiteral("FirmwareOnly"),
         QStringLiteral("SoftwareOnly")}};
    return set;
}

const OptionSet &optionalComponents()
{
    static const OptionSet set{
        "OptionalComponents",
        "OptionalComponents",
        "Current deploy status is staged. For OptionalComponents to take effect reissue the stage command\n",
        "OptionalComponents settings will take effect during next stage/deploy operation\n",
        {{"LYR", {QStringLiteral("LYR")}}, {"SNMP", {QStringLiteral("SNMP")}}, {"WBEM", {QStringLiteral("WBEM")}}},
        {QStringLiteral("LYR"), QStringLiteral("SNMP"), QStringLiteral("WBEM")}};
    return set;
}

bool setMembers(CHIntent &object, const QStringList &members, bool value)
{
    bool ok = true;
    // setBool stands before "&& ok", so one failed member does not keep the later ones from being
    // set.
    for (const QString &member : members)
        ok = object.setBool(member, value) && ok;
    return ok;
}

} // namespace

bool CSetCommandExecutor::changeMode(const QString &value)
{
    // Also an unchanged mode records the service state after the root write.
    m_modeGiven = true;
    // The stored mode, not the working copy: a second mode in the same run is still compared with
    // the one in force before it.
    const QString current = m_zuv->getString(kRoot, QStringLiteral("Mode"));
    if (value.compare(current, Qt::CaseInsensitive) == 0) {
        printMessage(QStringLiteral("Mode already set to %1").arg(value), true, true, MessageInfo, CLogger::AuditNone);
        // False means here that the page did not change. No text goes through appendB, so
        // m_anyFailed is left as it was.
        return false;
    }
    if (!m_root.setString(QStringLiteral("Mode"), value)) {
        appendB(QStringLiteral("Failed to set Mode"));
        return false;
    }
    appendB(QStringLiteral("Set Mode: %1\n").arg(value));
    // Only a change between ondemand and an automatic mode is logged and moves g_serviceMode;
    // autostage to autodeploy sets the mode and does neither.
    if (same(current, "ondemand") && value.contains(QLatin1String("auto"), Qt::CaseInsensitive))
        logModeChange(QStringLiteral("ZUV's mode of operation is changing from OnDemand to Automatic"), true);
    else if (current.contains(QLatin1String("auto"), Qt::CaseInsensitive) && same(value, "ondemand"))
        logModeChange(QStringLiteral("ZUV's mode of operation is changing from Automatic to OnDemand"), false);
    return true;
}

void CSetCommandExecutor::logModeChange(const QString &text, bool toService)
{
    // Both records are written before g_serviceMode changes, so the change touches only what is
    // logged after them.
    ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditService);
    if (CLogger *logger = g_globalLogger)
        logger->logAuditEvent(text, 0, QString(), false, kAuditSinks, kServiceEventRecord);
    // The audit records and report names of the rest of the process follow it.
    g_serviceMode = toService;
}

bool CSetCommandExecutor::setOptionSet(bool force, const QString &value)
{
    const OptionSet &set = force ? forceOptions() : optionalComponents();
    const QString failure = QStringLiteral("Failed to set %1\n").arg(QLatin1String(set.label));
    if (value.isEmpty()) {
        appendA(failure);
        return false;
    }
    const QString state = requestStatus();
    const QString name = QLatin1String(set.object);
    // Taken from the working copy, edited, and put back below with setHIntent.
    const HSharedPtr object = m_settings.getHIntent(name);
    if (!object) {
        appendA(failure);
        return false;
    }
    bool ok = true;
    for (const OptionWord &word : set.words) {
        // Words are searched for inside the value, so separators do not matter, and a new word
        // must not be part of another one. "DOWNGRADE,REWRITE" switches two members on and leaves
        // FirmwareOnly and SoftwareOnly as they were.
        if (value.contains(QLatin1String(word.word), Qt::CaseInsensitive))
            ok = setMembers(*object, word.members, true) && ok;
    }
    // Applied after the words, so "None" wins: "ALL,None" ends with all members false.
    if (value.contains(QLatin1String("None"), Qt::CaseInsensitive))
        ok = setMembers(*object, set.all, false) && ok;
    ok = m_settings.setHIntent(name, object, false) && ok;
    if (!ok) {
        appendA(failure);
        return false;
    }
    QString text = QStringLiteral("Set %1: %2\n").arg(QLatin1String(set.label), value);
    // What is already staged was chosen under the old options, hence the advice to stage again.
    // "Pending" gets no advice; "StageFailed", for example, gets the one for the next operation.
    if (same(state, "staged"))
        text += QLatin1String(set.stagedAdvice);
    else if (!same(state, "pending"))
        text += QLatin1String(set.otherAdvice);
    appendA(text);
    return true;
}

// An empty action, an empty message and a negative delay mean "not given", so a caller can set one
// option and leave the other two alone.
bool CSetCommandExecutor::setRebootOptions(const QString &action, const QString &message, int delay)
{
    const QString name = QStringLiteral("RebootOptions");
    const HSharedPtr options = m_settings.getHIntent(name);
    bool ok = bool(options);
    QString text;
    if (ok && !action.isEmpty()) {
        // From here each step runs only if the one before it succeeded. The lines gathered in text
        // are reported only if all succeed; otherwise the single failure line takes their place.
        ok = options->setString(QStringLiteral("Action"), action);
        text += QStringLiteral("Set RebootAction: %1\n").arg(action);
    }
    if (ok && !message.isEmpty()) {
        ok = options->setString(QStringLiteral("RebootMessage"), message);
        text += QStringLiteral("Set RebootMessage: %1\n").arg(message);
    }
    // 0 is a real delay and is written; -1 is skipped.
    if (ok && delay >= 0) {
        ok = options->setInt(QStringLiteral("DelaySeconds"), delay);
        text += QStringLiteral("Set RebootDelay: %1\n").arg(delay);
    }
    // After a failed step the object is not put back into the page.
    ok = ok && m_settings.setHIntent(name, options, false);
    appendA(ok ? text + QStringLiteral("RebootOptions settings will take effect during the next activation operation\n")
               : QStringLiteral("Failed to set RebootOptions\n"));
    return ok;
}

bool CSetCommandExecutor::setBaseline(const QString &value, bool clearing)
{
    const bool written = m_settings.setString(QStringLiteral("UriBaseline"), value);
    // Dropped first and raised again below only where it applies, so the last baseline of a run
    // decides whether there is a request.
    m_baselineRequested = false;
    if (!written) {
        appendA(QStringLiteral("Failed to set Baseline URI\n"));
        return false;
    }
    // Reported masked, stored whole.
    QString masked = value;
    // Masks in place, hence the copy; the page has already received the full value.
    CGlobal::maskUriCredentials(masked);
    appendA(QStringLiteral("Set Baseline URI: %1\n").arg(masked));
    const QString state = requestStatus();
    const QString mode = m_zuv->getString(kRoot, QStringLiteral("Mode"));
    // An import, a withdrawal and a baseline set in "pending" raise no request, leave the stored
    // version alone and add no advice.
    if (!clearing && !same(state, "pending") && !m_fromImport) {
        m_baselineRequested = true;
        // The version recorded so far belongs to the previous URI. A failure to empty it is logged
        // and does not fail the parameter.
        if (m_settings.setString(QStringLiteral("UriBaselineVersion"), QString()))
            ZUV_LOG_INFO(QStringLiteral("Cleared Baseline version"));
        else
            ZUV_LOG_ERROR(QStringLiteral("Failed to clear Baseline version"));
        // The mode comes from the stored page, so this advice does not reflect a mode given in the
        // same run.
        appendA(mode.startsWith(QLatin1String("Auto"), Qt::CaseInsensitive)
                    ? QStringLiteral("The Mode is already set to Auto. Service will pick up the new baseline setting "
                                     "automatically\n")
                    : QStringLiteral("Issue stage/deploy/deployreboot command for the new baseline setting to take "
                                     "effect\n"));
    }
    // "None" has to leave the flag alone: setQueuedUpdates calls this method with "None" right
    // after switching the flag on, and without this exit the flag could be switched straight off
    // again.
    if (same(value, "None") || !m_zuv->getBool(kSettings, QStringLiteral("EnableQmxQueuedUpdates")))
        return true;
    // A real baseline switches the queued updates off.
    const bool off = m_settings.setBool(QStringLiteral("EnableQmxQueuedUpdates"), false);
    if (off)
        ZUV_LOG_INFO(QStringLiteral("Succesfully disabled enableqmxqueuedupdates flag"));
    else
        ZUV_LOG_ERROR(QStringLiteral("Failed to disable enableqmxqueuedupdates flag"));
    return off;
}

bool CSetCommandExecutor::setQueuedUpdates(const QString &value)
{
    bool ok = false;
    if (!m_zuv->isVyr10System()) {
        appendA(QStringLiteral("Set enable Qmx queued flag is valid only on systems Vyr10 and above"));
    } else {
        // Only "true", in any case, enables; every other value is written as false.
        const bool enable = same(value, "TRUE");
        ok = m_settings.setBool(QStringLiteral("EnableQmxQueuedUpdates"), enable);
        // noteFailure recognises a failure by the opening words "Failed to set", so a rewording of
        // that text would no longer raise m_anyFailed.
        appendA((ok ? QStringLiteral("Successfully set Enable Qmx queued update to : %1")
                    : QStringLiteral("Failed to set Enable Qmx queued update to : %1"))
                    .arg(enable ? "true" : "false"));
    }
    // Switching the queued updates on withdraws any baseline of this run.
    if ((ok || m_settingsChanged) && !m_fromImport && same(value, "true")) {
        // The text above has no line end, and setBaseline is about to append its own line.
        appendA(QStringLiteral("\n"));
        m_baselineRequested = false;
        // With clearing set, no new baseline request is raised for this "None".
        setBaseline(QStringLiteral("None"), true);
        // "Ignore" is one of the values that let the stage command pass its gate in an automatic
        // mode.
        m_settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
    }
    return ok;
}
