/*
 * tavo_record.c - the call records of one hooked operation, and how a
 * parameter longer than a slot is judged whole.
 *
 * Design: the library's ten slots hold 1024 bytes each and cut anything
 * longer. An operation whose parameters all fit (nearly every call) is one
 * record and one check, exactly as before: one length comparison per
 * parameter is all this file adds to it. A longer parameter is checked in
 * pieces of at most a slot, one record per piece, and the operation is
 * blocked when any record is:
 *  - record 0 holds the whole checked value (the main patterns judge it
 *    whole, whatever its length) and the first piece of each long
 *    parameter; each further record holds the next piece of every long
 *    parameter that has one left, the others keeping their last piece or
 *    their whole text, and the checked value's own piece when the checked
 *    value is a long parameter (so that a rule joining the checked value
 *    and another parameter sees matching pieces);
 *  - pieces of an ordinary value start every 512 bytes and hold up to 1022
 *    bytes: any run of up to 509 bytes, together with the byte before it,
 *    lies whole in one piece, so a pattern that wants a separator before a
 *    word still finds it;
 *  - pieces of header lines (mail's extra headers) start where a header
 *    line starts and hold whole lines, so that patterns anchored at the
 *    value's start ("^(header line)*Bcc:") see each header after 200 others
 *    as they would see it at the start; they do not overlap;
 *  - a piece cut inside the value begins (when it does not start at the
 *    value's start, or at a header line's start) and ends (when it is not
 *    the last) with the byte 0x01, which no pattern takes for a space, a
 *    separator or a word: a pattern anchored at the start or the end
 *    ("^\s*data:", "\.php$", "<\??$") cannot take the cut for the value's
 *    own start or end.
 * What remains: a rule that needs two places of one long value further
 * apart than a piece (a second From header 1000 bytes after the first) or
 * a given piece of one long parameter together with a different piece of
 * another sees them only in the records where they meet.
 *
 * The pieces are built on the stack; nothing is allocated.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#define kStep 512      /* start of one piece of an ordinary value to the next */
#define kCut '\x01'    /* marks a piece's edge that is not the value's own */

/* The piece of one long parameter a record holds, and where the next one
 * starts. */
typedef struct piece {
  size_t next;                 /* start of the next piece; the text's length when this is the last */
  size_t len;
  char text[TX_SLOT_BYTES];
} piece;

/* True when a header starts at t[i]: a line that begins with a header
 * name's character (not a folded continuation, not an empty line). */
static bool header_start(const char *t, size_t n, size_t i) {
  if (i == 0 || i >= n || t[i - 1] != '\n') return false;
  unsigned char c = (unsigned char)t[i];
  return c == '-' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

/* Where the piece of header lines that starts at start ends, at most limit
 * bytes on: a piece that starts at a header takes as many whole headers as
 * fit; one that starts inside a header (a header longer than a piece) ends
 * where the next header starts, so that the piece after it starts at a
 * header again; failing that, at the last line start; failing that, at the
 * limit. */
static size_t header_cut(const char *t, size_t n, size_t start, size_t limit) {
  size_t end = start + limit;
  if (end > n) end = n;
  bool at_header = start == 0 || header_start(t, n, start);
  size_t line = 0;
  size_t header = 0;
  for (size_t i = start + 1; i <= end && i < n; i++) {
    if (t[i - 1] != '\n') continue;
    line = i;
    if (header_start(t, n, i)) {
      header = i;
      if (!at_header) break;
    }
  }
  if (header != 0) return header;
  if (line != 0) return line;
  return end;
}

/* Fills p with the piece of t (n bytes, longer than a slot) that starts at
 * p->next, and moves p->next on. */
static void next_piece(const char *t, size_t n, bool header_lines, piece *p) {
  size_t start = p->next;
  bool own_start = start == 0 || (header_lines && header_start(t, n, start));
  size_t lead = own_start ? 0 : 1;
  size_t used = 0;
  if (lead) p->text[used++] = kCut;
  size_t limit = TX_SLOT_BYTES - 1 - lead;  /* room for the closing mark */
  if (header_lines && start > 0 && !header_start(t, n, start)) {
    /* Inside a header: up to the next header's start, wherever the value
     * ends, so that the piece after it starts at a header. */
    size_t end = header_cut(t, n, start, limit);
    if (end < n && header_start(t, n, end)) {
      memcpy(p->text + used, t + start, end - start);
      used += end - start;
      p->text[used++] = kCut;
      p->len = used;
      p->next = end;
      return;
    }
  }
  size_t last_room = TX_SLOT_BYTES - lead;
  if (n - start <= last_room) {
    memcpy(p->text + used, t + start, n - start);
    p->len = used + (n - start);
    p->next = n;
    return;
  }
  size_t end = header_lines ? header_cut(t, n, start, limit) : start + limit;
  memcpy(p->text + used, t + start, end - start);
  used += end - start;
  p->text[used++] = kCut;
  p->len = used;
  p->next = header_lines ? end : (start == 0 ? kStep : start + kStep);
}

/* Records the parameters of one record in the slots: the whole text of
 * each that fits, the current piece of the others. */
static void fill_slots(const tx_param *params, int count, const piece *pieces) {
  tavo_free_func_params_new();
  for (int i = 0; i < count; i++) {
    if (params[i].len > TX_SLOT_BYTES) {
      tavo_add_func_param_new(pieces[i].text, pieces[i].len);
    } else {
      tavo_add_func_param_new(params[i].text, params[i].len);
    }
  }
}

/* The checked value of an operation: its value parameter, or "" when the
 * call has none. */
static const char *checked_value(const tx_hook *h, const tx_param *params, int count, size_t *len) {
  bool has_value = h->value_arg >= 0 && h->value_arg < count;
  *len = has_value ? params[h->value_arg].len : 0;
  return has_value ? params[h->value_arg].text : "";
}

/* The records of an operation with at least one parameter longer than a
 * slot. */
static zend_never_inline tx_verdict check_pieces(const tx_hook *h, const tx_param *params, int count,
                                                 const char *script, bool again, tx_block *block) {
  piece pieces[TX_SLOTS];
  for (int i = 0; i < count; i++) pieces[i].next = 0;
  size_t value_len;
  const char *value = checked_value(h, params, count, &value_len);
  bool value_long = value_len > TX_SLOT_BYTES;
  for (bool first = true;; first = false) {
    bool more = false;
    for (int i = 0; i < count; i++) {
      const tx_param *p = &params[i];
      if (p->len <= TX_SLOT_BYTES) continue;
      if (pieces[i].next < p->len) next_piece(p->text, p->len, i == h->header_arg, &pieces[i]);
      if (pieces[i].next < p->len) more = true;
    }
    fill_slots(params, count, pieces);
    /* The first record judges the whole checked value; the others its
     * current piece when it is a long one. */
    const char *text = !first && value_long ? pieces[h->value_arg].text : value;
    size_t len = !first && value_long ? pieces[h->value_arg].len : value_len;
    tx_verdict v = tx_check_record(h, text, len, script, first && !again, block);
    if (v != TX_PASSED || !more) return v;
  }
}

tx_verdict tx_check_params(const tx_hook *h, const tx_param *params, int count, const char *script, bool again,
                           tx_block *block) {
  if (count > TX_SLOTS) count = TX_SLOTS;
  tavo_free_func_params_new();
  for (int i = 0; i < count; i++) {
    if (params[i].len > TX_SLOT_BYTES) return check_pieces(h, params, count, script, again, block);
    tavo_add_func_param_new(params[i].text, params[i].len);
  }
  size_t len;
  const char *value = checked_value(h, params, count, &len);
  return tx_check_record(h, value, len, script, !again, block);
}
