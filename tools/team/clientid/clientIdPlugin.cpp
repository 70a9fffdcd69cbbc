// A Mosquitto 2.0 plugin (plugin interface 5) that ties client ids to users: a client whose
// id does not begin with its user's name and ':' is refused at its login, before the broker
// looks for a session of that id, so that nobody else's login can take over a poller's or a
// console's connection and the commands queued for it. Loaded by the team's broker
// configuration (tools/team/mosquitto.conf): "plugin PATH" before the password file.
//
// It only refuses: a client it lets through is still checked against the password file and
// the ACL. Clients that log in with a certificate (use_identity_as_username) are not
// asked about by Mosquitto 2.0 at all: their listener makes the certificate's name the
// client id instead (use_username_as_clientid), which no login by password can take, since
// its ids hold the separator.
#include "tools/team/clientid/clientIdRule.h"

extern "C" {
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>
}

namespace {

mosquitto_plugin_id_t* pluginId = nullptr;

int onBasicAuth(int /*event*/, void* eventData, void* /*userData*/)
{
    const auto* e = static_cast<const mosquitto_evt_basic_auth*>(eventData);
    const char* id = mosquitto_client_id(e->client);
    const char* user = e->username;
    if (id && user && clientIdRule::allowed(user, id)) return MOSQ_ERR_PLUGIN_DEFER;
    char shownUser[65], shownId[97];
    clientIdRule::loggable(user ? user : "", shownUser, sizeof shownUser);
    clientIdRule::loggable(id ? id : "", shownId, sizeof shownId);
    mosquitto_log_printf(MOSQ_LOG_NOTICE,
                         "vistrel-clientid: refused client id '%s' of user '%s': a client id begins with its "
                         "user's name and ':'",
                         shownId, shownUser);
    return MOSQ_ERR_AUTH;
}

} // namespace

extern "C" {

int mosquitto_plugin_version(int supportedCount, const int* supported)
{
    for (int i = 0; i < supportedCount; ++i)
        if (supported[i] == 5) return 5;
    return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** /*userData*/, mosquitto_opt* /*opts*/,
                          int /*optCount*/)
{
    pluginId = identifier;
    return mosquitto_callback_register(pluginId, MOSQ_EVT_BASIC_AUTH, onBasicAuth, nullptr, nullptr);
}

int mosquitto_plugin_cleanup(void* /*userData*/, mosquitto_opt* /*opts*/, int /*optCount*/)
{
    return mosquitto_callback_unregister(pluginId, MOSQ_EVT_BASIC_AUTH, onBasicAuth, nullptr);
}
}
