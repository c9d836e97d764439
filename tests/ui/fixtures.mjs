// Overview answers as the native side writes them.
export function app(fields = {}) {
  return {
    id: "notizen",
    name: "Notizen",
    description: "Schnelle Notizen mit Ordnern und Suche.",
    version: "1.4.0",
    publishedAt: "2026-12-01",
    notes: "Ordner lassen sich verschieben.\nSuche findet jetzt auch Anhänge.",
    size: 1572864,
    installed: null,
    running: false,
    canUninstall: false,
    status: "notInstalled",
    ...fields,
  };
}

export function overview(fields = {}) {
  return {
    channel: "stable",
    online: true,
    warning: null,
    restricted: false,
    busy: false,
    apps: [],
    ownVersion: "0.3.0",
    selfUpdate: null,
    notice: null,
    ...fields,
  };
}

export const SAMPLE_APPS = [
  app({
    id: "veltrona",
    name: "Veltrona Studio",
    description: "Bilder, Ebenen und Farben in einem schnellen Editor.",
    version: "3.2.0",
    installed: "3.2.0",
    canUninstall: true,
    status: "current",
    size: 248512102,
  }),
  app({
    id: "brevaskor",
    name: "Brevaskor",
    description: "Briefe und Rechnungen aus Vorlagen, mit Adressbuch.",
    version: "2.1.0",
    installed: "2.0.4",
    canUninstall: true,
    running: true,
    status: "update",
    publishedAt: "2026-11-28T10:30:00+01:00",
    size: 52428800,
  }),
  app({
    id: "datenwerk",
    name: "DatenWerk",
    description: "Tabellen, Diagramme und Auswertungen für kleine Teams.",
    version: "5.0.0",
    installed: "4.2.1",
    canUninstall: true,
    status: "mandatory",
    size: 1610612736,
  }),
  app({ id: "notizen", name: "Notizen" }),
];
