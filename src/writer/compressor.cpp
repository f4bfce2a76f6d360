// placeholder: implemented by the writer work
