// Anchors the support library; the shared helpers live beside this file.
