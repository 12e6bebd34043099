/*
 * Loads the LDAP client library at run time and fills a table with the addresses of its functions,
 * so that callers reach the library through the returned table. The table is handed over only when
 * every function was found; otherwise the result is null and *error, which must not be a null
 * pointer, says why.
 */
#include "platform/ldap_client.h"

#include <dlfcn.h>

#include <memory>
#include <type_traits>

namespace zvmig {

// The client library's handle is never closed: it keeps global state (its options, the TLS
// library's set-up) that must outlive every connection, and TLS libraries are not built to be
// unloaded. Loading it again finds the same handle.
std::unique_ptr<LdapClient> LoadLdapClient(const std::string& file, std::string* error) {
  const std::string name = file.empty() ? std::string(DefaultLdapClientLibrary()) : file;
  // RTLD_NOW resolves the library's own references here, so that a broken one fails the load and
  // not some later call; RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "the LDAP client library " + name +
             " cannot be loaded: " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  auto client = std::make_unique<LdapClient>();
  std::string missing;
  auto bind = [&](auto& fn, const char* symbol) {
    void* sym = dlsym(handle, symbol);
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    if (sym == nullptr && missing.empty()) missing = symbol;
  };
// The member's name is also the symbol's name. A member added to the struct without a line here
// stays null and is not reported as missing.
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
    *error = "the LDAP client library " + name + " lacks " + missing;
    dlclose(handle);
    return nullptr;
  }
  return client;
}

const char* DefaultLdapClientLibrary() {
  return ZVMIG_LDAP_LIBRARY;
}

}  // namespace zvmig
