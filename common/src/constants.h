#pragma once
// The shared vocabulary of fixed texts. Every constant has internal linkage, so
// each unit holds its own copy, constructed before any static object that the
// unit defines after including this header; no unit depends on another unit's
// initialisation order. Nothing is assigned to them afterwards.

#include <QString>
#include <QStringList>

// Program version: the registry version of MessageIds and the build text shown in
// the log banner and the audit header.
static const QString PROGRAM_VERSION("2.7.2");
static const QString BUILD_VERSION_TEXT("2.7.2..DWOTOOLS_SVN_BRANCH.DWOTOOLS_SVN_VERSION.x64");

// The agent's install root.
static const QString PRODUCT_INSTALL_ROOT("/opt/zuv/");

// Credential masking and product patterns.
static const QString URI_CREDENTIAL_MASK("<********>");
static const QString URI_CREDENTIAL_PATTERN("htt[ps]+://.*:.*@.*");
static const QString STAGING_DIRECTORY_NAME("stagingdirectory");
static const QString SERVER_GENERATION_PATTERN("(Vyr\\s*\\d+)");
static const QString PRODUCT_NAME_PATTERN("Product Name: *(.+)");

// Request states; used for membership tests only.
static const QStringList REQUEST_STATES{
    QStringLiteral("Pending"),        QStringLiteral("Staging"),
    QStringLiteral("Staged"),         QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"),  QStringLiteral("Activating"),
    QStringLiteral("ActivateFailed"), QStringLiteral("Activated"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
};

// Data files, relative to the program's bin directory.
static const QString ZUV_DEFAULTS_FILE("../data/ZUV.json");
static const QString TASK_SETTINGS_DEFAULTS_FILE("../data/ZUVTasksettings.json");
static const QString MESSAGE_REGISTRY_FILE("../data/ZUVRegistryEN_Redfish.json");
static const QString REGISTER_SEQUENCE_FILE("../data/ZUVRegisterSequence.json");

// REST operation names.
static const QString REST_OP_POST("rawpost");
static const QString REST_OP_GET("rawget");
static const QString REST_OP_PATCH("rawpatch");
static const QString REST_OP_DELETE("rawdelete");
static const QString REST_OP_PUT("rawput");
static const QString REST_OP_DOWNLOAD_COMPONENT("downloadcomp");
static const QString REST_OP_BLOB("dwogooey");

// The external REST tool and its files. Its command names equal two operation
// names but name tool commands, so they stay separate.
static const QString REST_TOOL_DIRECTORY("/opt/zuv/rest/usr/sbin/");
static const QString REST_TOOL_PATH("/opt/zuv/rest/usr/sbin/qmxrest");
static const QString REST_TOOL_DOWNLOAD_COMPONENT("downloadcomp");
static const QString REST_TOOL_BLOB("dwogooey");
static const QString REST_TOOL_OUTDIR_OPTION("--outdir");
static const QString REST_TOOL_BINFILE_OPTION("--binfile");
static const QString JSON_PAYLOAD_FILE_PREFIX("JsonPayload");

// Store namespaces.
static const QString NS_ZUV("DWOZUV");
static const QString NS_SETTINGS("Settings");
static const QString NS_DEPLOY_RESULTS("DeployResults");
static const QString NS_SYSTEM_INVENTORY("SystemInventory");
static const QString NS_SERVER_SETTINGS("DwoServerSettings");
static const QString NS_BASELINE_SETTINGS("firmwaredriverbaselinesettings");
static const QString NS_KELB_TASK_SETTINGS("kelbtasksettings");
static const QString NS_TASK_SETTINGS("tasksettings");
static const QString NS_UPDATE_TASK_QUEUE("updatetaskqueue");

// Store path pieces.
static const QString ZUV_PAGE_NAME("/dwozuv");
static const QString ZUV_PAGE_PREFIX("/dwozuv/");
static const QString SERVER_SETTINGS_PAGE_NAME("/dwoserversettings");
static const QString SERVER_SETTINGS_PAGE_PREFIX("/dwoserversettings/");
static const QString UPDATE_TASK_QUEUE_PATH("/redfish/v1/updateService/updatetaskqueue/");
static const QString UPDATE_TASK_QUEUE_EXPANDED_PATH("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
static const QString COMPONENT_REPOSITORY_EXPANDED_PATH("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
static const QString CERTIFICATE_AUTHENTICATION_PATH(
    "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");

// Property names of store pages and responses.
static const QString PROP_LINKS("links");
static const QString PROP_MEMBER("Member");
static const QString PROP_MEMBERS("Members");
static const QString PROP_TYPE("Type");
static const QString PROP_RESOURCES("Resources");
static const QString PROP_HREF("href");
static const QString PROP_ODATA_ID("@odata.id");
static const QString PROP_ODATA_TYPE("@odata.type");
static const QString PROP_ODATA_CONTEXT("@odata.context");
static const QString PROP_VIRTUAL_MEDIA("VirtualMedia");
static const QString PROP_MEDIA_TYPES("MediaTypes");
static const QString PROP_INSERTED("Inserted");
static const QString PROP_REGISTER_SEQUENCE("RegisterSequence");
static const QString PROP_CERTIFICATE_LOGIN_ENABLED("CertificateLoginEnabled");
static const QString PROP_STRICT_CAC_MODE_ENABLED("StrictCACModeEnabled");
static const QString PROP_EXTENDED_INFO("@Message.ExtendedInfo");
static const QString PROP_MESSAGE_ID("MessageId");

// Captures: processor generation, firmware version (two digits after the point).
static const QString QMX_FIRMWARE_VERSION_PATTERN("Qmx ([45]) version ([0-9]+\\.[0-9][0-9])");

// Update-result identifiers of one component's update.
static const QString UPDATE_RESULT_FAILED("UpdateFailed");
static const QString UPDATE_RESULT_SUCCESS_FEEDBACK("SuccessFeedback");
static const QString UPDATE_RESULT_SUCCESS("Success");
static const QString UPDATE_RESULT_SYSTEM_RESET_REQUIRED("SystemResetRequired");
static const QString UPDATE_RESULT_DEVICE_RESET_REQUIRED("DeviceResetRequired");
static const QString UPDATE_RESULT_ALREADY_UP_TO_DATE("AlreadyUpToDate");
static const QString UPDATE_RESULT_REPOSITORY_UNAVAILABLE("UpdateRepositoryUnavailable");
static const QString UPDATE_RESULT_NOT_APPLICABLE("UpdateNotApplicable");
static const QString UPDATE_RESULT_BAD_PARAMETER("UpdateBadParameter");
static const QString UPDATE_RESULT_INVALID_OS("UpdateInvalidOS");
static const QString UPDATE_RESULT_INVALID_FILE("UpdateInvalidFile");
static const QString UPDATE_RESULT_RESET_REQUIRED("ResetRequired");
static const QString UPDATE_RESULT_CANCELLED("UpdateCancelled");
static const QString UPDATE_RESULT_ALREADY_IN_PROGRESS("UpdateAlreadyInProgress");
static const QString UPDATE_RESULT_DEPENDENCY_FAILURE("UpdateDependencyFailure");
static const QString UPDATE_RESULT_INTERNAL_ERROR("InternalError");
static const QString TPM_FLASH_MESSAGE_KEY("FWFlashTPMOverrideEnabled");

// Installer command fragments and files.
static const QString ESXCLI_COMPONENT_UNINSTALL("esxcli software component remove -n");
static const QString ESXCLI_VIB_UNINSTALL("esxcli software vib remove -n");
static const QString ESXCLI_SOURCES_COMPONENT_LIST("esxcli software sources component list -d");
static const QString EXECUTE_COMPONENT_COMMAND("./Execute_Component");
static const QString DEFAULT_COMPONENT_PARAMETERS("-s -f");
static const QString FIRMWARE_PAYLOAD_DIRECTORY("/opt/Vantic_Component");
static const QString NO_SIGNATURE_CHECK_PARAMETER("--no-sig-check");
static const QString RPM_REBOOT_REQUIRED_MARKER("/var/vqz/fyx-rpm-reboot-required");
static const QString COMPONENT_UPDATE_LOG_PATH("/var/vqz/Component.log");
static const QString INSTALL_LOG_HEADER(
    "\n=============== ZUV Installation Log ===============\n");
static const QString INSTALL_LOG_END_MARKER(
    "\n==================================================================\n");
static const QString COMPONENT_LOG_ABSENT_TEXT("\nError: Update log is not generated by component.\n");
