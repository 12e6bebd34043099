#include "platform/ldap_client.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

namespace zvmig {

namespace {

struct Loaded {
  std::unique_ptr<LdapClient> client;  // null when the file cannot be used
  std::string error;
};

// One dlopen per file, its handle never closed: the client library keeps global state (its
// options, the TLS library's set-up) that must outlive every connection, and unloading TLS
// libraries is not something they are built for.
Loaded Load(const std::string& file) {
  Loaded out;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    out.error = "the LDAP client library " + file +
                " cannot be loaded: " + (why != nullptr ? why : "unknown error");
    return out;
  }
  auto client = std::make_unique<LdapClient>();
  std::string missing;
  auto bind = [&](auto& fn, const char* name) {
    dlerror();
    void* sym = dlsym(handle, name);
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    if (sym == nullptr && missing.empty()) missing = name;
  };
#define ZVMIG_LDAP_FUNCTION(f) bind(client->f, #f)
  ZVMIG_LDAP_FUNCTION(ber_bvdup);
  ZVMIG_LDAP_FUNCTION(ber_bvfree);
  ZVMIG_LDAP_FUNCTION(ldap_control_find);
  ZVMIG_LDAP_FUNCTION(ldap_control_free);
  ZVMIG_LDAP_FUNCTION(ldap_controls_free);
  ZVMIG_LDAP_FUNCTION(ldap_count_entries);
  ZVMIG_LDAP_FUNCTION(ldap_count_values_len);
  ZVMIG_LDAP_FUNCTION(ldap_create_page_control);
  ZVMIG_LDAP_FUNCTION(ldap_dnfree);
  ZVMIG_LDAP_FUNCTION(ldap_err2string);
  ZVMIG_LDAP_FUNCTION(ldap_first_entry);
  ZVMIG_LDAP_FUNCTION(ldap_get_dn);
  ZVMIG_LDAP_FUNCTION(ldap_get_option);
  ZVMIG_LDAP_FUNCTION(ldap_get_values_len);
  ZVMIG_LDAP_FUNCTION(ldap_initialize);
  ZVMIG_LDAP_FUNCTION(ldap_memfree);
  ZVMIG_LDAP_FUNCTION(ldap_msgfree);
  ZVMIG_LDAP_FUNCTION(ldap_next_entry);
  ZVMIG_LDAP_FUNCTION(ldap_parse_pageresponse_control);
  ZVMIG_LDAP_FUNCTION(ldap_parse_result);
  ZVMIG_LDAP_FUNCTION(ldap_sasl_bind_s);
  ZVMIG_LDAP_FUNCTION(ldap_search_ext_s);
  ZVMIG_LDAP_FUNCTION(ldap_set_option);
  ZVMIG_LDAP_FUNCTION(ldap_start_tls_s);
  ZVMIG_LDAP_FUNCTION(ldap_str2dn);
  ZVMIG_LDAP_FUNCTION(ldap_unbind_ext_s);
  ZVMIG_LDAP_FUNCTION(ldap_value_free_len);
#undef ZVMIG_LDAP_FUNCTION
  if (!missing.empty()) {
    out.error = "the LDAP client library " + file + " lacks " + missing;
    dlclose(handle);
    return out;
  }
  out.client = std::move(client);
  return out;
}

}  // namespace

const char* DefaultLdapClientLibrary() {
  return ZVMIG_LDAP_LIBRARY;
}

const LdapClient* LoadLdapClient(const std::string& file, std::string* error) {
  static std::mutex mutex;
  static std::map<std::string, Loaded> loaded;
  const std::string name = file.empty() ? std::string(DefaultLdapClientLibrary()) : file;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loaded.find(name);
  if (it == loaded.end()) it = loaded.emplace(name, Load(name)).first;
  if (it->second.client == nullptr && error != nullptr) *error = it->second.error;
  return it->second.client.get();
}

}  // namespace zvmig
