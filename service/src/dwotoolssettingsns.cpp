/*
 * Judges the settings page in four groups: baselines, request state, reboot options and the
 * reboot-allowed flag. isValid calls one helper per group; the helpers read the page without
 * changing it, log what is missing or invalid at info level, and return whether their group
 * passed. The page is valid only if all four groups pass.
 */
#include "dwotoolssettingsns.h"

#include "command.h"
#include "constants.h"
#include "logger.h"
#include "pagefield.h"

namespace {

using PageField::Messages;

// Builds the message pair that the checks below share. The %1 in the invalid text is the place for
// the rejected value, so a new message needs it too.
Messages info(const char *missing, const char *invalid)
{
    return Messages{QString::fromLatin1(missing), QString::fromLatin1(invalid), CLogger::LevelInfo};
}

bool checkBaselines(const CHIntent &page)
{
    // Both baselines are held to the rule of the SetBaselineUri command, so a change to that rule
    // affects the two fields together.
    bool valid = PageField::checkSettingRule(
        page, QStringLiteral("UriBaseline"), CCommand::SetBaselineUri,
        info("Unable to find Baseline uri in zuv settings namespace", "Baseline uri value %1 is invalid"),
        true);
    valid = PageField::checkSettingRule(
                page, QStringLiteral("AdditionalBaseline"), CCommand::SetBaselineUri,
                info("Unable to find Additional Baseline uri in zuv settings namespace",
                     "Additional Baseline uri value %1 is invalid"),
                true)
            && valid;
    return valid;
}

bool checkRequest(const CHIntent &page)
{
    // The accepted words are "Idle" followed by REQUEST_STATES, so a state added to that list is
    // accepted here without a change to this file.
    bool valid = PageField::checkWord(page, QStringLiteral("RequestStatus"),
                                      QStringList{QStringLiteral("Idle")} + REQUEST_STATES,
                                      info("Unable to find request status in zuv settings namespace",
                                           "Request Status value %1 is invalid"));
    valid = PageField::checkWord(page, QStringLiteral("OperationMode"),
                                 {QStringLiteral("Offline"), QStringLiteral("Online")},
                                 info("Unable to find Operation Mode in zuv settings namespace",
                                      "Operation Mode value %1 is invalid"))
            && valid;
    return valid;
}

// The members of RebootOptions are looked at only when it is an object.
bool checkRebootOptions(const CHIntent &page)
{
    // The flag reports whether the member could be read as an object. The pointer is tested as
    // well because the checks below dereference it.
    bool isObject = false;
    const HSharedPtr options = page.getHIntent(QStringLiteral("RebootOptions"), &isObject);
    if (!isObject || !options) {
        ZUV_LOG_INFO(QStringLiteral("Unable to find reboot options in zuv settings namespace"));
        // The three member checks are skipped on this path, so a page without the object logs one
        // message instead of three more about its members.
        return false;
    }
    // The delay is in seconds, from one minute to one hour: 60 and 3600 pass, 59 and 3601 do not.
    bool valid = PageField::checkIntegerRange(*options, QStringLiteral("DelaySeconds"), 60, 3600,
                                              info("Unable to find reboot delay in zuv settings namespace",
                                                   "Reboot delay value %1 is invalid"));
    valid = PageField::checkSettingRule(*options, QStringLiteral("RebootMessage"),
                                        CCommand::SetRebootMessage,
                                        info("Unable to find reboot message in zuv settings namespace",
                                             "Reboot message value %1 is invalid"))
            && valid;
    // The comparison is against this fixed list, so a new reboot action must be added here or
    // pages that carry it are judged invalid.
    valid = PageField::checkWord(*options, QStringLiteral("Action"),
                                 {QStringLiteral("Always"), QStringLiteral("Never"),
                                  QStringLiteral("Yes"), QStringLiteral("No"),
                                  QStringLiteral("IfNeeded")},
                                 info("Unable to find reboot action in zuv settings namespace",
                                      "Reboot action value %1 is invalid"))
            && valid;
    return valid;
}

// Only its presence is required; its value is not judged.
bool checkRebootAllowed(const CHIntent &page)
{
    bool readable = false;
    // The returned value is ignored on purpose: a stored false passes just as a stored true does,
    // and only the readable flag counts.
    page.getBool(QStringLiteral("RebootAllowed"), &readable);
    if (!readable)
        ZUV_LOG_INFO(QStringLiteral("Unable to find reboot allowed flag in zuv settings namespace"));
    return readable;
}

} // namespace

CDWOToolsSettingsNS::CDWOToolsSettingsNS() { setClassName(QStringLiteral("CDWOToolsSettingsNS")); }

CDWOToolsSettingsNS::~CDWOToolsSettingsNS() = default;

CHIntent *CDWOToolsSettingsNS::clone() const { return new CDWOToolsSettingsNS(*this); }

CHIntent *CDWOToolsSettingsNS::newInstance() const { return new CDWOToolsSettingsNS(); }

// Every check runs, so one call logs every fault of the page.
bool CDWOToolsSettingsNS::isValid() const
{
    // The first result starts the chain. Each later helper is called to the left of "&& valid",
    // because on the right it would be skipped once a group had failed.
    bool valid = checkBaselines(*this);
    valid = checkRequest(*this) && valid;
    valid = checkRebootOptions(*this) && valid;
    valid = checkRebootAllowed(*this) && valid;
    return valid;
}
