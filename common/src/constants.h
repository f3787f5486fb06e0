#pragma once
// The shared vocabulary of fixed texts. Every constant is one inline object for
// the whole program, built once at start (not once per unit that includes this
// header) and still before any static object that a unit defines after
// including it; no unit depends on another unit's initialisation order.
// Nothing is assigned to them afterwards.

#include <QString>
#include <QStringList>

// Program version: the registry version of MessageIds and the build text shown in
// the log banner and the audit header.
inline const QString PROGRAM_VERSION("2.7.2");
inline const QString BUILD_VERSION_TEXT("2.7.2..DWOTOOLS_SVN_BRANCH.DWOTOOLS_SVN_VERSION.x64");

// The agent's install root.
inline const QString PRODUCT_INSTALL_ROOT("/opt/zuv/");

// Credential masking and product patterns.
inline const QString URI_CREDENTIAL_MASK("<********>");
inline const QString STAGING_DIRECTORY_NAME("stagingdirectory");
inline const QString SERVER_GENERATION_PATTERN("(Vyr\\s*\\d+)");
inline const QString PRODUCT_NAME_PATTERN("Product Name: *(.+)");

// Request states; used for membership tests only.
inline const QStringList REQUEST_STATES{
    QStringLiteral("Pending"),        QStringLiteral("Staging"),
    QStringLiteral("Staged"),         QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"),  QStringLiteral("Activating"),
    QStringLiteral("ActivateFailed"), QStringLiteral("Activated"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
};

// Data files, relative to the program's bin directory.
inline const QString ZUV_DEFAULTS_FILE("../data/ZUV.json");
inline const QString TASK_SETTINGS_DEFAULTS_FILE("../data/ZUVTasksettings.json");
inline const QString MESSAGE_REGISTRY_FILE("../data/ZUVRegistryEN_Redfish.json");
inline const QString REGISTER_SEQUENCE_FILE("../data/ZUVRegisterSequence.json");

// REST operation names.
inline const QString REST_OP_POST("rawpost");
inline const QString REST_OP_GET("rawget");
inline const QString REST_OP_PATCH("rawpatch");
inline const QString REST_OP_DELETE("rawdelete");
inline const QString REST_OP_PUT("rawput");
inline const QString REST_OP_DOWNLOAD_COMPONENT("downloadcomp");
inline const QString REST_OP_BLOB("dwogooey");

// The external REST tool and its files. Its command names equal two operation
// names but name tool commands, so they stay separate.
inline const QString REST_TOOL_DIRECTORY("/opt/zuv/rest/usr/sbin/");
inline const QString REST_TOOL_PATH("/opt/zuv/rest/usr/sbin/qmxrest");
inline const QString REST_TOOL_DOWNLOAD_COMPONENT("downloadcomp");
inline const QString REST_TOOL_BLOB("dwogooey");
inline const QString REST_TOOL_OUTDIR_OPTION("--outdir");
inline const QString REST_TOOL_BINFILE_OPTION("--binfile");
inline const QString JSON_PAYLOAD_FILE_PREFIX("JsonPayload");

// Store namespaces.
inline const QString NS_ZUV("DWOZUV");
inline const QString NS_SETTINGS("Settings");
inline const QString NS_DEPLOY_RESULTS("DeployResults");
inline const QString NS_SYSTEM_INVENTORY("SystemInventory");
inline const QString NS_SERVER_SETTINGS("DwoServerSettings");
inline const QString NS_BASELINE_SETTINGS("firmwaredriverbaselinesettings");
inline const QString NS_KELB_TASK_SETTINGS("kelbtasksettings");
inline const QString NS_TASK_SETTINGS("tasksettings");
inline const QString NS_UPDATE_TASK_QUEUE("updatetaskqueue");

// Store path pieces.
inline const QString ZUV_PAGE_NAME("/dwozuv");
inline const QString ZUV_PAGE_PREFIX("/dwozuv/");
inline const QString SERVER_SETTINGS_PAGE_NAME("/dwoserversettings");
inline const QString SERVER_SETTINGS_PAGE_PREFIX("/dwoserversettings/");
inline const QString UPDATE_TASK_QUEUE_PATH("/redfish/v1/updateService/updatetaskqueue/");
inline const QString UPDATE_TASK_QUEUE_EXPANDED_PATH("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
inline const QString COMPONENT_REPOSITORY_EXPANDED_PATH("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
inline const QString CERTIFICATE_AUTHENTICATION_PATH(
    "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");

// Property names of store pages and responses.
inline const QString PROP_LINKS("links");
inline const QString PROP_MEMBER("Member");
inline const QString PROP_MEMBERS("Members");
inline const QString PROP_TYPE("Type");
inline const QString PROP_RESOURCES("Resources");
inline const QString PROP_HREF("href");
inline const QString PROP_ODATA_ID("@odata.id");
inline const QString PROP_ODATA_TYPE("@odata.type");
inline const QString PROP_ODATA_CONTEXT("@odata.context");
inline const QString PROP_VIRTUAL_MEDIA("VirtualMedia");
inline const QString PROP_MEDIA_TYPES("MediaTypes");
inline const QString PROP_INSERTED("Inserted");
inline const QString PROP_REGISTER_SEQUENCE("RegisterSequence");
inline const QString PROP_CERTIFICATE_LOGIN_ENABLED("CertificateLoginEnabled");
inline const QString PROP_STRICT_CAC_MODE_ENABLED("StrictCACModeEnabled");
inline const QString PROP_EXTENDED_INFO("@Message.ExtendedInfo");
inline const QString PROP_MESSAGE_ID("MessageId");

// Captures: processor generation, firmware version (two digits after the point).
inline const QString QMX_FIRMWARE_VERSION_PATTERN("Qmx ([45]) version ([0-9]+\\.[0-9][0-9])");

// Update-result identifiers of one component's update.
inline const QString UPDATE_RESULT_FAILED("UpdateFailed");
inline const QString UPDATE_RESULT_SUCCESS_FEEDBACK("SuccessFeedback");
inline const QString UPDATE_RESULT_SUCCESS("Success");
inline const QString UPDATE_RESULT_SYSTEM_RESET_REQUIRED("SystemResetRequired");
inline const QString UPDATE_RESULT_DEVICE_RESET_REQUIRED("DeviceResetRequired");
inline const QString UPDATE_RESULT_ALREADY_UP_TO_DATE("AlreadyUpToDate");
inline const QString UPDATE_RESULT_REPOSITORY_UNAVAILABLE("UpdateRepositoryUnavailable");
inline const QString UPDATE_RESULT_NOT_APPLICABLE("UpdateNotApplicable");
inline const QString UPDATE_RESULT_BAD_PARAMETER("UpdateBadParameter");
inline const QString UPDATE_RESULT_INVALID_OS("UpdateInvalidOS");
inline const QString UPDATE_RESULT_INVALID_FILE("UpdateInvalidFile");
inline const QString UPDATE_RESULT_RESET_REQUIRED("ResetRequired");
inline const QString UPDATE_RESULT_CANCELLED("UpdateCancelled");
inline const QString UPDATE_RESULT_ALREADY_IN_PROGRESS("UpdateAlreadyInProgress");
inline const QString UPDATE_RESULT_DEPENDENCY_FAILURE("UpdateDependencyFailure");
inline const QString UPDATE_RESULT_INTERNAL_ERROR("InternalError");
inline const QString TPM_FLASH_MESSAGE_KEY("FWFlashTPMOverrideEnabled");

// Installer command fragments and files.
inline const QString ESXCLI_COMPONENT_UNINSTALL("esxcli software component remove -n");
inline const QString ESXCLI_VIB_UNINSTALL("esxcli software vib remove -n");
inline const QString ESXCLI_SOURCES_COMPONENT_LIST("esxcli software sources component list -d");
inline const QString EXECUTE_COMPONENT_COMMAND("./Execute_Component");
inline const QString DEFAULT_COMPONENT_PARAMETERS("-s -f");
inline const QString FIRMWARE_PAYLOAD_DIRECTORY("/opt/Vantic_Component");
inline const QString NO_SIGNATURE_CHECK_PARAMETER("--no-sig-check");
inline const QString RPM_REBOOT_REQUIRED_MARKER("/var/vqz/fyx-rpm-reboot-required");
inline const QString COMPONENT_UPDATE_LOG_PATH("/var/vqz/Component.log");
inline const QString INSTALL_LOG_HEADER(
    "\n=============== ZUV Installation Log ===============\n");
inline const QString INSTALL_LOG_END_MARKER(
    "\n==================================================================\n");
inline const QString COMPONENT_LOG_ABSENT_TEXT("\nError: Update log is not generated by component.\n");
