// The program's captures, as the page asks for them over the desktop channel. `ask(kind, request)`
// resolves to the reply object and rejects with an Error whose message is the program's reason.
// Replies are described where they are used; see the README section "Capture files" for the file.
export function capturesApi(ask) {
  return {
    start: (details) => ask('captures.start', details),
    append: (capture, messages) => ask('captures.append', { capture, messages }),
    end: (capture) => ask('captures.end', { capture }),
    list: () => ask('captures.list', {}),
    info: (capture) => ask('captures.info', { capture }),
    rename: (capture, name) => ask('captures.rename', { capture, name }),
    remove: (capture) => ask('captures.delete', { capture }),
    setBudget: (budget) => ask('captures.setBudget', { budget }),
    importFile: () => ask('captures.import', {}),
    read: (query) => ask('captures.read', query),
    count: (query) => ask('captures.count', query),
  }
}
