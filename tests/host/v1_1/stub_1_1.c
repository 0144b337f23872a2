/* SPDX-License-Identifier: MIT */
/* What a program built against 1.1 was linked with: the names it uses, without symbol
 * versions and without a soname, as 1.1's library exported them. Never run: the
 * program it links finds the current library at run time. */
#include <stddef.h>

void qvh_settings_default(void *s) { (void)s; }
int qvh_settings_check(const void *s) { return s != NULL; }
size_t qvh_size(void) { return 0; }
int qvh_init(void *mem, size_t size, const void *s, void **out) {
    (void)mem, (void)size, (void)s, (void)out;
    return -1;
}
int qvh_set(void *h, const void *s) { return h != s; }
void qvh_get(const void *h, void *s) { (void)h, (void)s; }
int qvh_process_i16(void *h, const void *in, void *out, size_t n) {
    (void)h, (void)in, (void)out, (void)n;
    return -1;
}
int qvh_target_search(const void *req, void *pass, void *user, void *res) {
    (void)req, (void)pass, (void)user, (void)res;
    return -1;
}
size_t qvh_target_explain(const void *req, const void *res, char *buf, size_t size) {
    (void)req, (void)res, (void)buf, (void)size;
    return 0;
}
